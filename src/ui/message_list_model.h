#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/record/message_store.h"

namespace pelworth {

// The message list's rows, newest first: row r shows kept message `shown - 1 - r`, so the model
// holds no memory per row; or, while a search is applied, only the messages it found, newest
// first. A row's text is read from the store when the view asks for it.
class MessageListModel : public QAbstractListModel {
  public:
    MessageListModel(const MessageStore& store, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Puts the messages kept since the last call at the top, so that the newest ends up first.
    void show_arrivals();
    void clear();
    // Lists only these kept messages (oldest first), or, with none, every kept message again.
    void show_only(std::optional<std::vector<std::uint32_t>> kept);
    // Puts found arrivals (oldest first) at the top while a search is applied.
    void add_shown(const std::vector<std::uint32_t>& kept);
    // Which kept message a row shows.
    std::size_t message_index(int row) const {
        if (only_) return (*only_)[only_->size() - 1 - static_cast<std::size_t>(row)];
        return static_cast<std::size_t>(shown_ - 1 - row);
    }

  private:
    std::string row_of(std::size_t kept) const;
    const MessageStore& store_;
    int shown_ = 0;
    std::optional<std::vector<std::uint32_t>> only_;
    // Texts of rows lately drawn, by kept message, so that a repaint reads nothing again.
    mutable std::unordered_map<std::size_t, QString> recent_rows_;
};

}  // namespace pelworth
