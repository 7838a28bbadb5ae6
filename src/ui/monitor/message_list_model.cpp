/*
 * Serves the message list without making a paint wait long for the disk. A row's text comes from a
 * cache, from the store if it can be had at once, or from a background reader, with a placeholder
 * shown until then. Texts that arrive later enter the cache and are announced, so the view asks
 * again. Messages are tracked by their kept number rather than by row, because arrivals at the top
 * shift the rows.
 */
#include "ui/monitor/message_list_model.h"

#include <algorithm>
#include <utility>

#include "ui/common/gui_relay.h"

namespace pelworth {

namespace {

// About ten screens of rows.
constexpr std::size_t RECENT_ROWS = 1024;
// No more than RECENT_ROWS, so one full batch fits in the cache.
constexpr std::size_t MOST_MISSING = 1024;
// Long enough for a screen of rows that a fast disk must fetch, short enough that one a slow
// disk must fetch still leaves the frame on time.
constexpr auto PREPARE_WAIT = std::chrono::milliseconds(6);

}  // namespace

MessageListModel::MessageListModel(const MessageStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store), relay_(new GuiRelay(this)), reader_(store, [this] {
          // The range 0 to -1 is empty, so every row read that is still shown counts as elsewhere
          // and is announced.
          relay_->post([this] { announce(take_read_rows(0, -1).elsewhere); });
      }) {
    ask_timer_.setSingleShot(true);
    // An interval of 0 fires once control returns to the event loop, so the rows missed in one
    // paint go out as one request.
    ask_timer_.setInterval(0);
    connect(&ask_timer_, &QTimer::timeout, this, [this] { ask_for_missing(); });
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return only_ ? static_cast<int>(only_->size()) : shown_;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const std::size_t kept = message_index(index.row());
    if (const auto known = recent_rows_.find(kept); known != recent_rows_.end())
        return known->second;
    if (std::optional<std::string> row = RowReader::row_at_once(store_, kept))
        return remember(kept, QString::fromStdString(*row));
    // A look over millions of rows (a keyboard search) must not queue them all.
    if (missing_.size() < MOST_MISSING) missing_.push_back(kept);
    ask_timer_.start();
    return QString::fromUtf16(UNREAD_ROW);
}

// Reads the rows about to be drawn, waiting a short while for those that need the reader, and
// tells whether any new text came in. Rows outside the list are skipped: -2 to 5 in a list of
// three covers 0 to 2. Those not read in time get the placeholder from data().
bool MessageListModel::prepare(int first, int last) {
    std::vector<std::size_t> wanted;
    bool read = false;
    for (int row = std::max(first, 0); row <= last && row < rowCount(); ++row) {
        const std::size_t kept = message_index(row);
        if (recent_rows_.contains(kept)) continue;
        if (std::optional<std::string> text = RowReader::row_at_once(store_, kept)) {
            remember(kept, QString::fromStdString(*text));
            read = true;
        } else {
            wanted.push_back(kept);
        }
    }
    if (wanted.empty()) return read;
    reader_.ask(wanted);
    reader_.await(wanted, std::chrono::steady_clock::now() + PREPARE_WAIT);
    // The rows being drawn need no announcement; others read meanwhile do, once the painting
    // is over.
    const Taken taken = take_read_rows(first, last);
    if (!taken.elsewhere.empty())
        relay_->post([this, elsewhere = taken.elsewhere] { announce(elsewhere); });
    return taken.any || read;
}

void MessageListModel::ask_for_missing() {
    std::vector<std::size_t> asked;
    for (const std::size_t kept : std::exchange(missing_, {}))
        if (!recent_rows_.contains(kept)) asked.push_back(kept);
    reader_.ask(asked);
}

// A full cache is emptied whole. The returned reference lasts only until the next such clearing,
// so callers copy it at once.
const QString& MessageListModel::remember(std::size_t kept, QString row) const {
    if (recent_rows_.size() >= RECENT_ROWS) recent_rows_.clear();
    return recent_rows_.insert_or_assign(kept, std::move(row)).first->second;
}

// Finds the row of a message, row 0 being the newest. With 10 shown, message 7 is on row 2 and
// message 10 not yet listed. In a search that found 3, 8 and 12, message 8 is on row 1. The binary
// search needs only_ in ascending order.
std::optional<int> MessageListModel::row_showing(std::size_t kept) const {
    if (!only_) {
        if (kept >= static_cast<std::size_t>(shown_)) return std::nullopt;
        return shown_ - 1 - static_cast<int>(kept);
    }
    const auto found = std::lower_bound(only_->begin(), only_->end(), kept);
    if (found == only_->end() || *found != kept) return std::nullopt;
    return static_cast<int>(only_->end() - found) - 1;
}

MessageListModel::Taken MessageListModel::take_read_rows(int first, int last) {
    std::vector<RowReader::Row> rows = reader_.take();
    Taken taken{.any = !rows.empty(), .elsewhere = {}};
    // Making room beforehand keeps remember() from clearing halfway and losing rows of this same
    // batch: 1000 held and 50 new would pass 1024.
    if (recent_rows_.size() + rows.size() > RECENT_ROWS) recent_rows_.clear();
    for (RowReader::Row& row : rows) {
        remember(row.kept, QString::fromStdString(row.text));
        const std::optional<int> shown = row_showing(row.kept);
        if (shown && (*shown < first || *shown > last)) taken.elsewhere.push_back(row.kept);
    }
    return taken;
}

// Emits one span around all the messages: rows 4 and 9 give 4 to 9. Rows are looked up now, as
// they may have moved since the reading; if none is listed, top stays above bottom and nothing is
// emitted.
void MessageListModel::announce(const std::vector<std::size_t>& kept) {
    int top = rowCount();
    int bottom = -1;
    for (const std::size_t message : kept) {
        if (const std::optional<int> shown = row_showing(message)) {
            top = std::min(top, *shown);
            bottom = std::max(bottom, *shown);
        }
    }
    if (top <= bottom) emit dataChanged(index(top), index(bottom), {Qt::DisplayRole});
}

void MessageListModel::set_paused(bool paused) {
    // Set first, since both calls below hold back while it is true. Only one of them has an
    // effect, depending on whether a search is applied.
    paused_ = paused;
    if (paused_) return;
    show_arrivals();
    add_shown(held_);
    held_.clear();
}

void MessageListModel::show_arrivals() {
    if (only_ || paused_) return;
    const int kept = static_cast<int>(store_.size());
    if (kept <= shown_) return;
    // With 10 shown and 13 kept, rows 0 to 2 are new. The view must hear of them before shown_
    // changes, as rowCount() reads it.
    beginInsertRows(QModelIndex(), 0, kept - shown_ - 1);
    shown_ = kept;
    endInsertRows();
}

void MessageListModel::show_only(std::optional<std::vector<std::uint32_t>> kept) {
    beginResetModel();
    // Arrivals held during a pause belong to the search being replaced.
    held_.clear();
    only_ = std::move(kept);
    if (!only_) shown_ = static_cast<int>(store_.size());
    endResetModel();
}

void MessageListModel::add_shown(const std::vector<std::uint32_t>& kept) {
    if (!only_ || kept.empty()) return;
    if (paused_) {
        held_.insert(held_.end(), kept.begin(), kept.end());
        return;
    }
    beginInsertRows(QModelIndex(), 0, static_cast<int>(kept.size()) - 1);
    // The end of only_ is the top of the list, so arrivals must be newer than those already there,
    // oldest first.
    only_->insert(only_->end(), kept.begin(), kept.end());
    endInsertRows();
}

void MessageListModel::clear() {
    beginResetModel();
    only_.reset();
    held_.clear();
    shown_ = 0;
    // Kept numbers may name other messages once the store fills again, so the cache, the queue and
    // the reader's rows all go.
    recent_rows_.clear();
    missing_.clear();
    reader_.forget();
    endResetModel();
}

}  // namespace pelworth
