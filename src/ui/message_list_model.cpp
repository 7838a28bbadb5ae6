#include "message_list_model.h"

namespace pelworth {

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(oldest_first_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return QString::fromStdString(message_at(index.row())->row());
}

void MessageListModel::insert_at_top(const std::vector<const ReceivedMessage*>& messages) {
    if (messages.empty()) return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(messages.size()) - 1);
    oldest_first_.insert(oldest_first_.end(), messages.begin(), messages.end());
    endInsertRows();
}

void MessageListModel::clear() {
    beginResetModel();
    oldest_first_.clear();
    oldest_first_.shrink_to_fit();
    endResetModel();
}

const ReceivedMessage* MessageListModel::message_at(int row) const {
    return oldest_first_[oldest_first_.size() - 1 - static_cast<std::size_t>(row)];
}

}  // namespace pelworth
