// Times what the REST tab does with a large response: indented JSON of a 10 MB body and its
// display, and a 10 MB body that is not JSON shown as a JSON string.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <string>

#include "payload_document.h"
#include "ui_view.h"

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

double show(pelworth::UIView& view, const std::string& text) {
    QElapsedTimer timer;
    timer.start();
    pelworth::delete_text(view.response_body);
    pelworth::insert_text(view.response_body, QString::fromStdString(text));
    QApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    pelworth::UIView view;
    view.notebook->setCurrentIndex(1);
    view.show();
    QApplication::processEvents();

    const std::string body = large_json(10'000'000);
    QElapsedTimer timer;
    timer.start();
    const std::string indented = pelworth::indented_json(pelworth::parse_document(body));
    const double indent_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double display_ms = show(view, indented);

    std::string text(10'000'000, 'x');
    for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
    timer.restart();
    const std::string as_string = pelworth::indented_json(pelworth::Value(text));
    const double string_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double string_display_ms = show(view, as_string);

    std::printf("10 MB JSON body: parse + indented_json %.0f ms (%.1f MB of text), display %.0f ms\n", indent_ms,
                static_cast<double>(indented.size()) / 1e6, display_ms);
    std::printf("10 MB text body as a JSON string: %.0f ms, display %.0f ms\n", string_ms, string_display_ms);
    std::fflush(stdout);
    std::_Exit(0);
}
