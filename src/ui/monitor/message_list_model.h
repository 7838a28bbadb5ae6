#pragma once

#include <QAbstractListModel>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/monitor/message_export.h"
#include "core/monitor/row_reader.h"
#include "core/store/message_store.h"

namespace pelworth {

class GuiRelay;

// The message list's rows, newest first: row r shows kept message `shown - 1 - r`, so the model
// holds no memory per row; or, while a search is applied, only the messages it found, newest
// first. Row texts are read from the store at once when that cannot wait for the disk, else off
// the GUI thread: a row not read yet shows UNREAD_ROW and is filled in when its text arrives.
class MessageListModel : public QAbstractListModel {
  public:
    static constexpr char16_t UNREAD_ROW[] = u"\u2026";

    MessageListModel(const MessageStore& store, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Reads the rows from `first` to `last` before they are painted, waiting a few milliseconds
    // at most: rows that the page cache holds are then drawn at once, and the rest fill in.
    // Says whether any row was read.
    bool prepare(int first, int last);
    // Puts the messages kept since the last call at the top, so that the newest ends up first.
    void show_arrivals();
    void clear();
    // Lists only these kept messages (oldest first), or, with none, every kept message again.
    void show_only(std::optional<std::vector<std::uint32_t>> kept);
    // Puts found arrivals (oldest first) at the top while a search is applied.
    void add_shown(const std::vector<std::uint32_t>& kept);
    // While paused no arrival is put at the top; they all come on resuming.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // The messages the rows show, for an export.
    ExportSelection shown_messages() const { return {static_cast<std::size_t>(shown_), only_}; }
    // Which kept message a row shows.
    std::size_t message_index(int row) const {
        if (only_) return (*only_)[only_->size() - 1 - static_cast<std::size_t>(row)];
        return static_cast<std::size_t>(shown_ - 1 - row);
    }

  private:
    // The row that shows a kept message, if one does.
    std::optional<int> row_showing(std::size_t kept) const;
    struct Taken {
        bool any = false;
        // The kept messages among them that rows outside those being drawn show.
        std::vector<std::size_t> elsewhere;
    };
    // Keeps the rows read so far; rows `first` to `last` are about to be drawn.
    Taken take_read_rows(int first, int last);
    // Tells the view of rows whose texts have come.
    void announce(const std::vector<std::size_t>& kept);
    void ask_for_missing();
    const QString& remember(std::size_t kept, QString row) const;

    const MessageStore& store_;
    int shown_ = 0;
    std::optional<std::vector<std::uint32_t>> only_;
    bool paused_ = false;
    // Found arrivals held while paused.
    std::vector<std::uint32_t> held_;
    // Texts of rows lately read, by kept message, so that a repaint reads nothing again.
    mutable std::unordered_map<std::size_t, QString> recent_rows_;
    // Rows asked for while drawn, sent to the reader together once the drawing is done.
    mutable std::vector<std::size_t> missing_;
    mutable QTimer ask_timer_;
    // A child: it goes after the reader, whose thread hands it the news that rows are read.
    GuiRelay* relay_;
    // Last: it stops reading before what it hands rows to goes.
    RowReader reader_;
};

}  // namespace pelworth
