#include "ui/message_list_model.h"

#include "core/error.h"

namespace pelworth {

namespace {

// About ten screens of rows.
constexpr std::size_t RECENT_ROWS = 1024;
constexpr std::size_t ROW_HEAD_BYTES = 4096;

}  // namespace

MessageListModel::MessageListModel(const MessageStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return only_ ? static_cast<int>(only_->size()) : shown_;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const std::size_t kept = message_index(index.row());
    if (const auto known = recent_rows_.find(kept); known != recent_rows_.end())
        return known->second;
    if (recent_rows_.size() >= RECENT_ROWS) recent_rows_.clear();
    QString row;
    try {
        row = QString::fromStdString(row_of(kept));
    } catch (const Error& e) {
        // Nothing is cached, so the next repaint tries again.
        return QString::fromStdString(e.what());
    }
    return recent_rows_.emplace(kept, row).first->second;
}

// A row needs only the date, which leads most payloads: the first few kilobytes are read, and the
// whole payload only when the date lies beyond them.
std::string MessageListModel::row_of(std::size_t kept) const {
    try {
        return store_.read(kept, ROW_HEAD_BYTES).row();
    } catch (const PayloadError&) {
        return store_.read(kept).row();
    }
}

void MessageListModel::show_arrivals() {
    if (only_) return;
    const int kept = static_cast<int>(store_.size());
    if (kept <= shown_) return;
    beginInsertRows(QModelIndex(), 0, kept - shown_ - 1);
    shown_ = kept;
    endInsertRows();
}

void MessageListModel::show_only(std::optional<std::vector<std::uint32_t>> kept) {
    beginResetModel();
    only_ = std::move(kept);
    if (!only_) shown_ = static_cast<int>(store_.size());
    endResetModel();
}

void MessageListModel::add_shown(const std::vector<std::uint32_t>& kept) {
    if (!only_ || kept.empty()) return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(kept.size()) - 1);
    only_->insert(only_->end(), kept.begin(), kept.end());
    endInsertRows();
}

void MessageListModel::clear() {
    beginResetModel();
    only_.reset();
    shown_ = 0;
    recent_rows_.clear();
    endResetModel();
}

}  // namespace pelworth
