#pragma once

#include <QAbstractListModel>
#include <vector>

#include "received_message.h"

namespace pelworth {

// The message list's rows, newest first. Rows point at messages that the controller keeps; the
// row text is made only when the view asks for it, so a million rows cost a pointer each.
class MessageListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Puts `messages`, oldest first, at the top, so that the newest ends up first.
    void insert_at_top(const std::vector<const ReceivedMessage*>& messages);
    void clear();
    const ReceivedMessage* message_at(int row) const;

  private:
    std::vector<const ReceivedMessage*> oldest_first_;
};

}  // namespace pelworth
