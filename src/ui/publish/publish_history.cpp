/*
 * Keeps the published messages in memory, mirrors them as one-line rows in the window's list and
 * moves them to and from library files. The vector and the list share one order, so a row number
 * is also an index: add and bind keep it so, and load relies on it. The vector is kept without a
 * window too, and bind fills the next one from it. Saving and opening share one worker, and a
 * second request is refused while it is busy.
 */
#include "ui/publish/publish_history.h"

#include <QFileDialog>

#include "core/common/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/utf8.h"
#include "core/publish/message_library.h"
#include "ui/window/ui_view.h"

namespace pelworth {

namespace {

constexpr int HISTORY_PAYLOAD_CHARS = 80;

// A payload that is not valid UTF-8 is shown as hex. simplified() turns line breaks and runs of
// blanks into single spaces, which keeps the entry on one line.
QString history_text(const Publication& message) {
    const bool binary = utf8::first_invalid_byte(message.payload).has_value();
    QString payload =
        QString::fromStdString(binary ? "0x" + hex_of(message.payload) : message.payload)
            .simplified();
    // A payload of 200 characters becomes 80 and an ellipsis; one of exactly 80 stays whole.
    if (payload.size() > HISTORY_PAYLOAD_CHARS)
        payload = payload.left(HISTORY_PAYLOAD_CHARS) + QChar(0x2026);
    // Topic and payload go in with one arg() call, which fills both places at once: a topic such
    // as "a/%4" is shown as it stands instead of taking in the payload.
    return QString("QoS %1%2  %3  %4")
        .arg(message.delivery.qos)
        .arg(message.delivery.retain ? " retained" : "")
        .arg(QString::fromStdString(message.topic), payload);
}

}  // namespace

// Compares with the newest entry alone, so sending A, B, A gives three entries.
void PublishHistory::add(const Publication& message) {
    if (!history_.empty() && history_.front() == message) return;
    history_.insert(history_.begin(), message);
    if (window_) window_->history->insertItem(0, history_text(message));
}

void PublishHistory::show_outcome(const QString& text, bool failed) {
    if (window_) window_->show_outcome(text, failed);
}

bool PublishHistory::refuse_while_busy() {
    // Another file job would have to wait for this one, on the GUI thread.
    if (!library_worker_.busy()) return false;
    show_outcome("Still reading or writing a file: try again once it is done", true);
    return true;
}

// To be called once per window, since a second call would connect and list everything twice. The
// click handler reads window_, which must point to this window by then.
void PublishHistory::bind(PublishWindow& window) {
    connect(window.history, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { load(window_->history->row(item)); });
    connect(window.save, &QPushButton::clicked, this, [this] { choose_library_to_save(); });
    connect(window.open, &QPushButton::clicked, this, [this] { choose_library_to_open(); });
    for (const Publication& message : history_) window.history->addItem(history_text(message));
}

// QListWidget::row() gives -1 for an item it does not hold, hence the lower bound as well.
void PublishHistory::load(int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < history_.size())
        window_->show_publication(history_[static_cast<std::size_t>(row)]);
}

// The job works on copies of the path and the history, so messages added meanwhile neither disturb
// the writing nor change the count reported.
void PublishHistory::save_library(const std::filesystem::path& file) {
    if (refuse_while_busy()) return;
    // Written on a worker: the file may be on a slow or stalled disk.
    library_worker_.run(
        this,
        [file, messages = history_](const std::atomic<bool>&) -> std::optional<std::string> {
            try {
                save_messages(file, messages);
                return std::nullopt;
            } catch (const Error& e) {
                // The text is copied into the returned string, as what() does not outlive the
                // exception.
                return e.what();
            }
        },
        [this, file, count = history_.size()](const std::optional<std::string>& failure) {
            if (failure) {
                show_outcome(QString::fromStdString(*failure), true);
                return;
            }
            show_outcome(QString("Saved %1 to %2")
                             .arg(counted(count, "message"))
                             .arg(QString::fromStdString(file.string())));
        });
}

void PublishHistory::open_library(const std::filesystem::path& file) {
    if (refuse_while_busy()) return;
    struct Opened {
        std::vector<Publication> messages;
        std::optional<std::string> failure;
    };
    // Read on a worker: a file that the user names may be large, or slow to read.
    library_worker_.run(
        this,
        [file](const std::atomic<bool>&) {
            try {
                return Opened{open_messages(file), std::nullopt};
            } catch (const Error& e) {
                return Opened{{}, e.what()};
            }
        },
        [this, file](const Opened& opened) {
            if (opened.failure) {
                show_outcome(QString::fromStdString(*opened.failure), true);
                return;
            }
            // add() puts each message in front, so the file is walked backwards: C, B, A in the
            // file goes in as A, B, C and ends with C on top. Earlier entries stay below.
            for (auto it = opened.messages.rbegin(); it != opened.messages.rend(); ++it) add(*it);
            show_outcome(QString("Opened %1 from %2")
                             .arg(counted(opened.messages.size(), "message"))
                             .arg(QString::fromStdString(file.string())));
        });
}

void PublishHistory::choose_library_to_save() {
    const QString file = QFileDialog::getSaveFileName(window_, "Save Messages", QString(),
                                                      "Messages (*.json);;All files (*)");
    // A cancelled dialog returns an empty name, and nothing is started.
    if (!file.isEmpty()) save_library(file.toStdString());
}

void PublishHistory::choose_library_to_open() {
    const QString file = QFileDialog::getOpenFileName(window_, "Open Messages", QString(),
                                                      "Messages (*.json);;All files (*)");
    if (!file.isEmpty()) open_library(file.toStdString());
}

}  // namespace pelworth
