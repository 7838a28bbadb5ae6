// How long the GUI thread is held while the network waits: a REST server that drips one byte a
// second, a 50 MB JSON response, a 10 MB response that is not JSON, and a connect to a host that
// accepts the connection but never answers. A 10 ms timer on the GUI thread records its largest
// delay; everything runs on loopback.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/session.h"
#include "gui_delay.h"

namespace {

// The kernel gives the value in kB: "VmRSS:  204800 kB" becomes 200, as stol skips the blanks and
// stops at the unit. Without such a line the result is 0.
long resident_megabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return 0;
}

// Adds whole elements until the body has reached the size, so the result is valid JSON and a
// little longer than asked. With 2 bytes asked, "[" is too short and one element follows, without
// a comma.
std::string large_json(std::size_t bytes) {
    std::string body = "[";
    for (int i = 0; body.size() < bytes; ++i)
        body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                R"(,"name":"unit )" + std::to_string(i) + R"(","battery":87.5,"tags":["a","b"]})";
    return body + "]";
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object, which chooses its platform when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    httplib::Server server;
    // The handlers refer to these two bodies rather than holding copies, so both must live until
    // the serving thread is joined.
    const std::string huge = large_json(50'000'000);
    const std::string text(10'000'000, 'x');
    server.Get("/drip", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/json", [](std::size_t, httplib::DataSink& sink) {
                // Seven bytes with a second before each: the response takes about 7 s.
                for (const char c : std::string(R"({"n":1})")) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    sink.write(&c, 1);
                }
                // Ends the chunked body; without it the provider would be called again and the
                // response would go on.
                sink.done();
                return true;
            });
    });
    server.Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(huge, "application/json");
    });
    server.Get("/text", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/plain");
    });
    // Bound here rather than in the thread, so that the port is known before the session's base
    // URL is built.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    pelworth::Session session(std::make_unique<pelworth::StandardOutput>(),
                              {.base_url = "http://127.0.0.1:" + std::to_string(port) + "/",
                               .log = pelworth::LogMode::off});
    pelworth::UIController& controller = session.window();
    controller.view().notebook->setCurrentIndex(1);
    controller.view().show();
    // Handles the events of showing the window now, so that they are not charged to the first
    // request.
    QApplication::processEvents();

    for (const char* endpoint : {"drip", "huge", "text"}) {
        controller.view().request_url_entry->setText(endpoint);
        QElapsedTimer elapsed;
        elapsed.start();
        controller.view().request_send_button->click();
        // The end of the request is not enough: the body can still show a "[preparing"
        // placeholder, and the wait lasts until the text itself has replaced it.
        const qint64 delay = largest_gui_delay_until([&] {
            return !controller.rest_tab().requesting() &&
                   !controller.view().response_body->toPlainText().startsWith("[preparing");
        });
        // The memory is that of the whole process, including the 60 MB of bodies that the server
        // holds.
        std::printf(
            "GET %-5s shown after %6.1f s; GUI thread held at most %4lld ms; resident memory %ld "
            "MB\n",
            endpoint, static_cast<double>(elapsed.elapsed()) / 1000, static_cast<long long>(delay),
            resident_megabytes());
        // Shows each result at once, even when the output goes to a pipe.
        std::fflush(stdout);
    }

    // A host that takes the connection and never answers the CONNECT.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Listening is enough for the system to complete the TCP handshake. As nothing calls accept,
    // the client's CONNECT is never read.
    listen(silent, 4);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    pelworth::Options options;
    options.address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    QElapsedTimer elapsed;
    elapsed.start();
    controller.connect_to_broker_address(&options);
    // Ends when the client itself stops trying, so the time printed is how long that takes.
    const qint64 delay =
        largest_gui_delay_until([&] { return !controller.connection().connecting(); });
    std::printf(
        "connect to a host that never answers: outcome after %.1f s; GUI thread held at most %lld "
        "ms\n",
        static_cast<double>(elapsed.elapsed()) / 1000, static_cast<long long>(delay));
    // Kept open until the outcome is known, since closing it would break the connection and end
    // the wait early.
    close(silent);
    // Makes listen_after_bind return, so that the join can finish; a thread still joinable when
    // destroyed would end the program.
    server.stop();
    serving.join();
}
