// Times what the REST tab does with a large response: indented JSON of a 10 MB body and its
// display, and a 10 MB body that is not JSON shown as a JSON string. The display is timed until
// the text is in the area, next to the longest time the GUI thread was held meanwhile.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "payload_document.h"
#include "ui_controller.h"

namespace {

std::string large_json(std::size_t bytes) {
    std::string text = "{\"devices\": [";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ", ";
        text += "{\"id\": " + std::to_string(i) + ", \"name\": \"unit-" + std::to_string(i) +
                "\", \"battery\": 71.5, \"tags\": [\"north\", \"patrol\"], \"ok\": true}";
    }
    return text + "]}";
}

struct ShownAfter {
    double until_shown_ms;
    qint64 longest_hold_ms;
};

ShownAfter show(pelworth::UIController& controller, const std::string& text) {
    qint64 longest = 0;
    QElapsedTimer since;
    since.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
    probe.start(10);
    QElapsedTimer timer;
    timer.start();
    const QString shown = QString::fromStdString(text);
    controller.show_response(shown);
    longest = std::max(longest, since.restart());
    while (controller.view->response_body->document()->characterCount() < shown.size()) QApplication::processEvents();
    QApplication::processEvents();
    longest = std::max(longest, since.restart());
    return {static_cast<double>(timer.nsecsElapsed()) / 1e6, longest};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    pelworth::UIController controller(std::nullopt);
    controller.view->notebook->setCurrentIndex(1);
    controller.view->show();
    QApplication::processEvents();

    const std::string body = large_json(10'000'000);
    QElapsedTimer timer;
    timer.start();
    const std::string indented = pelworth::indented_json(pelworth::parse_document(body));
    const double indent_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const ShownAfter json_display = show(controller, indented);

    std::string text(10'000'000, 'x');
    for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
    timer.restart();
    const std::string as_string = pelworth::indented_json(pelworth::Value(text));
    const double string_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const ShownAfter string_display = show(controller, as_string);

    std::printf("10 MB JSON body: parse + indented_json %.0f ms (%.1f MB of text); shown after %.0f ms, "
                "GUI thread held at most %lld ms\n",
                indent_ms, static_cast<double>(indented.size()) / 1e6, json_display.until_shown_ms,
                static_cast<long long>(json_display.longest_hold_ms));
    std::printf("10 MB text body as a JSON string: %.0f ms; shown after %.0f ms, GUI thread held at most %lld ms\n",
                string_ms, string_display.until_shown_ms, static_cast<long long>(string_display.longest_hold_ms));
    std::fflush(stdout);
    std::_Exit(0);
}
