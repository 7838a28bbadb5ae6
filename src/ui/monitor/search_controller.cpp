/*
 * Runs the text of the search entry over the message store on a worker and has the list model show
 * only the matches, then keeps adding matches among newer messages. A full search covers the
 * messages kept when it starts; when its result comes, the query becomes the applied one and a
 * timer starts the passes over arrivals. Both kinds of run meet at looked_up_to_, where the next
 * pass begins. Query, position and list change on the GUI thread, in the callbacks that receive a
 * worker's result.
 */
#include "ui/monitor/search_controller.h"

#include "core/common/thread_priority.h"
#include "core/monitor/message_search.h"

namespace pelworth {

namespace {

// What a search found, and up to where it looked.
struct Found {
    std::vector<std::uint32_t> matches;
    // The end is exclusive, so the next pass can start at this very number.
    std::size_t up_to = 0;
};

}  // namespace

SearchController::SearchController(UIView& view, MonitorController& monitor,
                                   StatusLine& status_line)
    : view_(view), monitor_(monitor), status_line_(status_line) {
    // The entry's own limit would cut a pasted search without a word: it takes far more, and the
    // search refuses what is too long.
    view_.mqtt_search_entry->setMaxLength(16 * MOST_QUERY_CHARACTERS);
    connect(view_.mqtt_search_entry, &QLineEdit::returnPressed, this,
            [this] { search(view_.mqtt_search_entry->text()); });
    // Qt emits textEdited for the user's edits but not for setText, so text set by code leaves a
    // running search alone.
    connect(view_.mqtt_search_entry, &QLineEdit::textEdited, this, [this] {
        if (searching()) {
            cancel();
            status_line_.show("Search cancelled");
        }
    });
    arrivals_timer_.setInterval(ARRIVALS_MS);
    connect(&arrivals_timer_, &QTimer::timeout, this, [this] { take_arrivals(); });
    progress_timer_.setInterval(PROGRESS_MS);
    connect(&progress_timer_, &QTimer::timeout, this, [this] { show_progress(); });
    // The list forgets its messages: a search applied goes on over the new ones.
    monitor_.add_clear_listener([this] {
        cancel();
        looked_up_to_ = 0;
        // An empty vector lists no rows and keeps the search applied, whereas nullopt would list
        // every message.
        if (query_) monitor_.list_model().show_only(std::vector<std::uint32_t>{});
    });
}

SearchController::~SearchController() {
    search_worker_.finish();
    arrivals_worker_.finish();
}

void SearchController::cancel() {
    search_worker_.cancel();
    arrivals_worker_.cancel();
    progress_timer_.stop();
}

void SearchController::search(const QString& text) {
    if (text.trimmed().isEmpty()) {
        cancel();
        arrivals_timer_.stop();
        query_.reset();
        monitor_.list_model().show_only(std::nullopt);
        status_line_.show("Every message is listed again");
        return;
    }
    if (text.size() > MOST_QUERY_CHARACTERS) {
        status_line_.show(QString("The search is %1 characters long; at most %2 are read, so it "
                                  "was not run")
                              .arg(text.size())
                              .arg(MOST_QUERY_CHARACTERS),
                          Severity::error);
        return;
    }
    MessageQuery query;
    try {
        query = MessageQuery::parse(text.toStdString());
    } catch (const QueryError& e) {
        status_line_.show(e.what(), Severity::error);
        return;
    }
    cancel();
    // Stopped until the new result is in, or a pass would go on adding matches of the old query.
    arrivals_timer_.stop();
    const MessageStore& store = monitor_.store();
    // Fixed at the start: with 1000 messages now and 1020 at the end, the search reads 0 to 999
    // and the first pass over arrivals takes 1000 to 1019.
    searched_total_ = store.size();
    // A new counter for each search, shared with its task, so that a cancelled one still winding
    // down cannot add to this one's progress.
    read_ = std::make_shared<std::atomic<std::size_t>>(0);
    status_line_.show(QString("Searching %1 messages…").arg(searched_total_));
    progress_timer_.start();
    search_worker_.run(
        this,
        [&store, query, total = searched_total_, read = read_](const std::atomic<bool>& cancelled) {
            lower_this_threads_priority();
            return Found{search_store(store, query, 0, total, cancelled, read.get()), total};
        },
        [this, query](Found found) {
            progress_timer_.stop();
            query_ = query;
            looked_up_to_ = found.up_to;
            // Counted before the move below gives the matches away.
            const std::size_t count = found.matches.size();
            monitor_.list_model().show_only(std::move(found.matches));
            status_line_.show(QString("%1 of %2 messages match").arg(count).arg(found.up_to));
            arrivals_timer_.start();
        });
}

void SearchController::take_arrivals() {
    const MessageStore& store = monitor_.store();
    // A second pass begun during the first would start at the same position and add the same
    // matches twice.
    if (!query_ || arrivals_worker_.busy() || store.size() <= looked_up_to_) return;
    arrivals_worker_.run(
        this,
        [&store, query = *query_, from = looked_up_to_,
         to = store.size()](const std::atomic<bool>& cancelled) {
            return Found{search_store(store, query, from, to, cancelled), to};
        },
        [this](const Found& found) {
            looked_up_to_ = found.up_to;
            monitor_.list_model().add_shown(found.matches);
        });
}

void SearchController::show_progress() {
    // The total is the divisor below, and an empty store makes it 0. Multiplying first keeps the
    // fraction: 250 of 1000 gives 25, while 250 / 1000 would already be 0.
    if (!read_ || searched_total_ == 0) return;
    status_line_.show(QString("Searching %1 messages… %2%")
                          .arg(searched_total_)
                          .arg(*read_ * 100 / searched_total_));
}

}  // namespace pelworth
