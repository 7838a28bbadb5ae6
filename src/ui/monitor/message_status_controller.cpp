#include "ui/monitor/message_status_controller.h"

#include <QMenu>
#include <QTextBlock>

#include "core/common/error.h"
#include "core/message/message_properties.h"
#include "core/monitor/status_text.h"
#include "core/payload/json_prefix.h"

namespace pelworth {

namespace {

// Past this a huge payload would hold the window while the area lays it out; the rest is summed
// up in one line.
constexpr std::size_t MAX_SHOWN_BYTES = 256 * 1024;
constexpr std::size_t MAX_SHOWN_LINE_BYTES = 10000;
// A payload larger than this is shown from its start alone, which is read, parsed and rendered:
// doing so for all of 50 MB, to show its first 256 KiB, held the window while the worker mapped
// and unmapped that much memory.
constexpr std::size_t MOST_RENDERED_WHOLE = 4 * 1024 * 1024;
constexpr std::size_t SHOWN_START_BYTES = MAX_SHOWN_BYTES / 2;
// A line that shows an object of many numbers offers the first of them.
constexpr std::size_t MOST_PLOT_ENTRIES = 12;

}  // namespace

MessageStatusController::MessageStatusController(UIView& view, const MessageListModel& model,
                                                 const MessageStore& store, StatusLine& status_line,
                                                 Console& console, PlotOpener open_plot)
    : view_(view),
      model_(model),
      store_(store),
      status_line_(status_line),
      console_(console),
      open_plot_(std::move(open_plot)) {
    connect(view_.mqtt_live_status_button, &QPushButton::clicked, this,
            [this] { show_live_status(); });
    view_.status_list_text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_.status_list_text, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint& position) { show_menu(position); });
    status_refresh_timer_.setSingleShot(true);
    status_refresh_timer_.setInterval(STATUS_REFRESH_MS);
    connect(&status_refresh_timer_, &QTimer::timeout, this, [this] { update_message_status(); });
}

// Up to MOST_RENDERED_WHOLE the whole payload is rendered, so that the cut counts all that is
// left out and a failure anywhere in it is reported; what was rendered before a failure is shown.
// A larger payload shows its start, and a note counts the payload's bytes left out.
MessageStatusController::Rendering MessageStatusController::render(const MessageStore& store,
                                                                   std::size_t index) {
    Rendering result;
    std::string rendered;
    std::size_t left_out = 0;
    try {
        const std::size_t size = store.payload_size(index);
        const bool whole = size <= MOST_RENDERED_WHOLE;
        const ReceivedMessage message = store.read(index, whole ? size : SHOWN_START_BYTES);
        left_out = size - message.payload.size();
        render_status(parse_document(whole ? message.payload : closed_json_prefix(message.payload)),
                      rendered);
        if (!message.properties.empty())
            rendered += properties_lines(properties_from(parse_document(message.properties)));
    } catch (const Error& e) {
        result.failure = e.what();
    }
    result.shown = shown_part(rendered, MAX_SHOWN_BYTES, MAX_SHOWN_LINE_BYTES);
    if (left_out > 0) result.shown += "[" + std::to_string(left_out) + " more bytes not shown]\n";
    return result;
}

void MessageStatusController::update_message_status() {
    const QModelIndexList selected = view_.mqtt_message_list->selectionModel()->selectedIndexes();
    const bool selection_mode = !selected.isEmpty();
    std::optional<std::size_t> message;
    if (selection_mode) {
        view_.mqtt_live_status_button->setEnabled(true);
        // The row knows its message, so a row whose text cannot be cut into fields still finds
        // it.
        message = model_.message_index(selected.front().row());
    } else if (const std::size_t kept = store_.size(); kept > 0) {
        message = kept - 1;
    }
    const std::optional<MessageId> id = message ? std::optional(store_.id(*message)) : std::nullopt;
    const bool wanted = id && id != selected_message_id_ && id != rendering_message_id_;
    // Every rendering runs on the worker: the message may have to be fetched from the disk.
    // One on its way is not interrupted (a parse cannot be): it is no longer wanted, and when it
    // ends the one wanted now starts.
    if (wanted && status_worker_.busy()) {
        rendering_message_id_.reset();
    } else if (wanted) {
        if (selection_mode) status_line_.show("Showing Message Status for user selected message.");
        rendering_message_id_ = id;
        // Until this one is shown, the area shows no message that a selection could leave as is.
        selected_message_id_.reset();
        // The store may be cleared meanwhile; the result is then no longer wanted.
        status_worker_.run(
            this,
            [&store = store_, index = *message](const std::atomic<bool>&) {
                return render(store, index);
            },
            [this, index = *message, id = *id](const Rendering& rendering) {
                if (rendering_message_id_ != id) {
                    update_message_status();
                    return;
                }
                rendering_message_id_.reset();
                show_rendering(index, id, rendering);
            });
    }
    status_refresh_timer_.start();
}

void MessageStatusController::show_rendering(std::size_t index, const MessageId& id,
                                             const Rendering& rendering) {
    delete_text(view_.status_list_text);
    insert_text(view_.status_list_text, QString::fromStdString(rendering.shown));
    shown_message_ = index;
    if (!rendering.failure) {
        selected_message_id_ = id;
        return;
    }
    // The message stays the one to show, so the next refresh tries again.
    status_line_.show("Cannot display Message Status! Malformed payload?", Severity::error);
    console_.print_line("Cannot display the message status: " + *rendering.failure);
}

void MessageStatusController::show_live_status() {
    view_.mqtt_live_status_button->setEnabled(false);
    view_.mqtt_message_list->clearSelection();
    view_.mqtt_message_list->scrollToTop();
    status_line_.show("Showing the live Message Status for incoming messages.");
}

void MessageStatusController::cleared() {
    selected_message_id_.reset();
    shown_message_.reset();
    rendering_message_id_.reset();
    delete_text(view_.status_list_text);
}

void MessageStatusController::show_menu(const QPoint& position) {
    QPlainTextEdit* area = view_.status_list_text;
    std::unique_ptr<QMenu> menu(area->createStandardContextMenu(position));
    QAction* first_standard = menu->actions().value(0);
    std::vector<MemberPath> members;
    std::string topic;
    if (shown_message_) {
        try {
            const ReceivedMessage message = store_.read(*shown_message_);
            topic = message.topic;
            const QString line = area->cursorForPosition(position).block().text();
            members = plottable_on_line(parse_document(message.payload), line.toStdString(),
                                        MOST_PLOT_ENTRIES);
        } catch (const Error&) {
            // A message that cannot be read back or parsed offers no plot.
        }
    }
    for (const MemberPath& member : members) {
        auto* plot = new QAction(
            QString::fromStdString("Plot " + member_name(member) + " of " + topic), menu.get());
        connect(plot, &QAction::triggered, this,
                [this, topic, member] { open_plot_(topic, member); });
        menu->insertAction(first_standard, plot);
    }
    if (!members.empty()) menu->insertSeparator(first_standard);
    menu->exec(area->viewport()->mapToGlobal(position));
}

}  // namespace pelworth
