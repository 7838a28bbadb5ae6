#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <vector>

#include "core/message/publication.h"
#include "ui/common/worker.h"
#include "ui/publish/publish_window.h"

namespace pelworth {

// The publish window's history and libraries: the messages sent in this run, newest first, a
// click loading one back into the form, and the history saved to or opened from a file that the
// user names, read and written on a worker. Outcomes go to the window's outcome label.
class PublishHistory : public QObject {
  public:
    explicit PublishHistory(const QPointer<PublishWindow>& window) : window_(window) {}
    ~PublishHistory() override { library_worker_.finish(); }

    // Once sent, as the user wrote it; the same message twice in a row is kept once.
    void add(const Publication& message);
    // Wires a window that has just been made and lists the history in it.
    void bind(PublishWindow& window);

    // The history as it stands, newest first, into a file; and a file's messages into it.
    void save_library(const std::filesystem::path& file);
    void open_library(const std::filesystem::path& file);
    bool reading_library() const { return library_worker_.busy(); }

  private:
    void load(int row);
    // Says so when a save or an open is still on its way.
    bool refuse_while_busy();
    void show_outcome(const QString& text, bool failed = false);
    void choose_library_to_save();
    void choose_library_to_open();

    const QPointer<PublishWindow>& window_;
    std::vector<Publication> history_;  // newest first, as the list shows it
    Worker library_worker_;
};

}  // namespace pelworth
