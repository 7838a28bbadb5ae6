// How long huge data holds the GUI thread: rows of 20 and 50 MB messages coming into view, a
// REST response of one line of a million characters while the caret blinks on it, and 300
// messages on a topic of 65,535 bytes. A 10 ms timer on the GUI thread records its largest delay.
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <thread>

#include "bench_window.h"
#include "gui_delay.h"

namespace {

// Runs the event loop for `milliseconds` and returns the GUI thread's largest delay meanwhile.
qint64 largest_gui_delay_for(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    return largest_gui_delay_until([&] { return elapsed.elapsed() >= milliseconds; });
}

int listed(pelworth::UIController& controller) {
    return controller.view().mqtt_message_list->model()->rowCount();
}

void report(const char* what, qint64 delay) {
    std::printf("%-62s GUI thread held at most %4lld ms\n", what, static_cast<long long>(delay));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    BenchWindow window(argc, argv);
    pelworth::UIController& controller = window.controller();
    QListView* list = controller.view().mqtt_message_list;

    // The window's first paint reads its icons and fonts from the disk: not what is measured.
    largest_gui_delay_for(500);
    // Rows of huge messages, the date leading as devices write it, handed over by another thread
    // as the dispatch thread hands them; the status area shows the newest.
    std::thread arriving([&] {
        for (int i = 0; i < 10; ++i) {
            const std::size_t size = i % 2 == 0 ? 20'000'000 : 50'000'000;
            controller.mqtt_message_handler(pelworth::MqttMessage(
                "bulk/" + std::to_string(i), R"({"date": "2026-12-16 12:00:0)" + std::to_string(i) +
                                                 R"(", "blob": ")" + std::string(size, 'b') +
                                                 "\"}"));
        }
    });
    QPlainTextEdit* status_area = controller.view().status_list_text;
    report("10 messages of 20 and 50 MB arrive and are listed, the newest shown",
           largest_gui_delay_until([&] {
               return listed(controller) == 10 &&
                      status_area->toPlainText().contains("2026-12-16 12:00:09");
           }));
    arriving.join();
    // Enough small rows above them that they leave the screen and the row cache, then come back.
    for (int i = 0; i < 2000; ++i)
        controller.mqtt_message_handler(pelworth::MqttMessage(
            "small", R"({"date": "2026-12-16 12:01:00", "i": )" + std::to_string(i) + "}"));
    largest_gui_delay_until([&] { return listed(controller) == 2010; });
    list->scrollToBottom();
    report("the rows of the huge messages come into view again", largest_gui_delay_for(1000));
    list->scrollToTop();
    largest_gui_delay_for(200);

    // 300 messages on a topic of 65,535 bytes.
    const std::string long_topic(65535, 't');
    for (int i = 0; i < 300; ++i)
        controller.mqtt_message_handler(pelworth::MqttMessage(
            long_topic, R"({"date": "2026-12-16 12:02:00", "i": )" + std::to_string(i) + "}"));
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 topic_delay = largest_gui_delay_until(
        [&] { return listed(controller) == 2310 && elapsed.elapsed() >= 2000; });
    report("300 messages on a topic of 65,535 bytes listed and shown", topic_delay);

    // A response of one line of a million characters, the caret blinking on it.
    httplib::Server server;
    const std::string line(1'000'000, 'y');
    server.Get("/line", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(line, "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    controller.view().notebook->setCurrentIndex(1);
    controller.view().request_base_url_entry->setText(QString("http://127.0.0.1:%1/").arg(port));
    controller.view().request_url_entry->setText("line");
    controller.view().request_send_button->click();
    largest_gui_delay_until([&] {
        return !controller.rest_tab().requesting() &&
               !controller.view().response_body->toPlainText().startsWith("[preparing");
    });
    controller.view().activateWindow();
    controller.view().response_body->setFocus();
    report("a response of one line of 1,000,000 characters, for 5 s", largest_gui_delay_for(5000));
    server.stop();
    serving.join();
    std::_Exit(0);
}
