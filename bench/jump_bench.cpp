// Jumps through MESSAGES kept rows (default 10,000,000) after the store's file pages have been
// dropped from memory, as after a day of other work: End, Home, the scroll bar dragged, a row
// found by search. For each, the largest delay of the GUI thread and how long until the rows on
// screen were read; for the found row, also until its status area showed it.
#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "bench_window.h"
#include "gui_delay.h"
#include "telemetry.h"
#include "ui/monitor/message_list_model.h"

namespace {

// The store's files are the unlinked files that the program holds open in its cache folder.
void drop_store_pages() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.find("pelworth") == std::string::npos ||
            !target.ends_with(" (deleted)"))
            continue;
        const int file = std::stoi(entry.path().filename().string());
        fdatasync(file);
        posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    }
}

bool screen_read(QListView* list) {
    const QModelIndex top = list->indexAt(QPoint(0, 0));
    if (!top.isValid()) return false;
    QModelIndex bottom = list->indexAt(QPoint(0, list->viewport()->height() - 1));
    if (!bottom.isValid()) bottom = list->model()->index(list->model()->rowCount() - 1, 0);
    for (int row = top.row(); row <= bottom.row(); ++row)
        if (list->model()->index(row, 0).data().toString() ==
            QString::fromUtf16(pelworth::MessageListModel::UNREAD_ROW))
            return false;
    return true;
}

// Starts `jump` in the event loop with the store's pages dropped, and reports once `done`.
void measure(const char* what, const std::function<void()>& jump,
             const std::function<bool()>& done) {
    drop_store_pages();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, jump);
    qint64 done_after = -1;
    const qint64 delay = largest_gui_delay_until([&] {
        if (done_after < 0 && done()) done_after = clock.elapsed();
        return done_after >= 0 && clock.elapsed() >= done_after + 100;
    });
    std::printf("%-38s GUI thread held at most %3lld ms; read after %4lld ms\n", what,
                static_cast<long long>(delay), static_cast<long long>(done_after));
    std::fflush(stdout);
}

void press(QWidget* widget, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10'000'000;
    BenchWindow bench(argc, argv);
    pelworth::UIController& controller = bench.controller();
    for (int i = 0; i < messages; ++i) controller.mqtt_message_handler(telemetry_message(i));
    controller.monitor().update_mqtt_message_list();
    QListView* list = controller.view().mqtt_message_list;
    run_events_until([&] { return screen_read(list); });
    std::printf("%d messages kept; the store's pages are dropped before each jump\n", messages);

    const auto on_screen = [&] { return screen_read(list); };
    measure(
        "End", [&] { press(list, Qt::Key_End); }, on_screen);
    measure(
        "Home", [&] { press(list, Qt::Key_Home); }, on_screen);
    // A drag: the slider through the whole list in 20 steps, one a frame.
    QScrollBar* bar = list->verticalScrollBar();
    int step = 0;
    QTimer drag;
    QObject::connect(&drag, &QTimer::timeout, [&] {
        bar->setSliderDown(true);
        bar->setSliderPosition(
            static_cast<int>(static_cast<long long>(bar->maximum()) * ++step / 20));
        if (step < 20) return;
        bar->setSliderDown(false);
        drag.stop();
    });
    measure(
        "the scroll bar dragged to the end", [&] { drag.start(16); },
        [&] { return step == 20 && screen_read(list); });

    QLineEdit* search = controller.view().mqtt_search_entry;
    search->setText(QString("seq == %1").arg(messages / 2));
    emit search->returnPressed();
    run_events_until([&] { return !controller.search().searching(); });
    QElapsedTimer selected;
    selected.start();
    measure(
        "the row found by search, selected",
        [&] { list->setCurrentIndex(list->model()->index(0, 0)); }, on_screen);
    // The status area follows a selection at its next refresh.
    QPlainTextEdit* status = controller.view().status_list_text;
    const QString seq = QString(" %1\n").arg(messages / 2);
    const qint64 delay =
        largest_gui_delay_until([&] { return status->toPlainText().contains(seq); });
    std::printf("%-38s GUI thread held at most %3lld ms; shown after %4lld ms\n",
                "  its status area", static_cast<long long>(delay),
                static_cast<long long>(selected.elapsed()));
    std::fflush(stdout);
    std::_Exit(0);
}
