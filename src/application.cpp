#include "application.h"

#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "console.h"
#include "echo_writer.h"
#include "error.h"
#include "interrupt.h"
#include "logger.h"
#include "options.h"
#include "rest_client.h"
#include "ui_controller.h"

namespace pelworth {

namespace {

// How long an interrupt waits for the window's own shutdown before it ends the process itself,
// for a GUI thread that is held by a connect or a request.
constexpr auto ORDERLY_END_TIMEOUT = std::chrono::seconds(3);

// Where an interrupt finds the running window. Reached from the signal thread, which outlives
// `run_application`, so it is the one piece of state that is not owned by it.
class InterruptGate {
public:
    void open(QCoreApplication* application) {
        std::lock_guard lock(mutex_);
        application_ = application;
    }

    void close() {
        std::lock_guard lock(mutex_);
        application_ = nullptr;
        closed_ = true;
        ended_.notify_all();
    }

    // Asks the window to close, so that the program ends as it does when the user closes it:
    // intake stopped, log closed, status 0.
    void interrupt() {
        std::unique_lock lock(mutex_);
        if (application_ != nullptr) {
            QMetaObject::invokeMethod(application_, &QCoreApplication::quit, Qt::QueuedConnection);
            if (ended_.wait_for(lock, ORDERLY_END_TIMEOUT, [this] { return closed_; })) return;
        }
        lock.unlock();
        Logger::stop();
        std::_Exit(0);
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    QCoreApplication* application_ = nullptr;
    bool closed_ = false;
};

InterruptGate interrupt_gate;

// Stops everything that calls into the window before the window goes: no handler may run in a
// controller that is being destroyed.
struct IntakeStop {
    ~IntakeStop() {
        interrupt_gate.close();
        MqttClient::stop();
        Logger::stop();
    }
};

}  // namespace

int run_application(int argc, char** argv, const std::function<void(UIController&)>& on_window) {
    // A write past a file size limit fails and is reported like a full disk, and a closed
    // standard output is a failed write, rather than either ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    handle_interrupts([] { interrupt_gate.interrupt(); });
    const CommandLine command_line =
        parse_command_line(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (command_line.exit_status) return *command_line.exit_status;
    Options options = command_line.options;
    take_password_from_environment(options);
    try {
        MqttClient::TLS = load_tls_settings(options.cafile, options.cert, options.key, ask_on_terminal);
        RestClient::ca_file = options.cafile;
    } catch (const ConfigError& e) {
        reject_command_line(std::cerr, e.what());
        return 2;
    }
    std::cout.flush();
    EchoWriter echo_writer(STDOUT_FILENO);
    console::install(&echo_writer);
    int status = 0;
    try {
        Logger::start();
        if (options.base_url && !options.base_url->empty()) RestClient::set_base_url(*options.base_url);
        QApplication application(argc, argv);
        UIController controller(options.filter);
        const IntakeStop intake_stop;
        interrupt_gate.open(&application);
        if (on_window) on_window(controller);
        if (options.address && !options.address->empty()) controller.connect_to_broker_address(&options);
        controller.start_application();
    } catch (const std::exception& e) {
        std::cerr << "pelworth: " << e.what() << "\n";
        status = 1;
    }
    console::install(nullptr);
    return status;
}

}  // namespace pelworth
