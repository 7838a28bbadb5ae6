#include "app/application.h"

#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "app/interrupt.h"
#include "app/options.h"
#include "app/profile_option.h"
#include "app/replay_command.h"
#include "app/run_command.h"
#include "app/session.h"
#include "app/simulate_command.h"
#include "core/broker/tls_settings.h"
#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/output/echo_writer.h"
#include "core/recording/recorder.h"
#include "core/recording/recording_reader.h"
#include "core/recording/sqlite_database.h"
#include "ui/shell/ui_controller.h"

namespace pelworth {

namespace {

// Where an interrupt finds the running window. Reached from the signal thread, which outlives
// `run_application`, so it is the one piece of state that the application does not own.
class InterruptGate {
  public:
    // From now on an interrupt closes the window; one that came before closes it at once.
    void open(QCoreApplication* application) {
        std::lock_guard lock(mutex_);
        application_ = application;
        if (interrupted_) quit();
    }

    void close() {
        std::lock_guard lock(mutex_);
        application_ = nullptr;
    }

    // The program then ends as it does when the user closes the window: intake stopped, log
    // closed, status 0.
    void interrupt() {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        if (application_ != nullptr) quit();
    }

    bool interrupted() const {
        std::lock_guard lock(mutex_);
        return interrupted_;
    }

  private:
    void quit() {
        QMetaObject::invokeMethod(application_, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    mutable std::mutex mutex_;
    QCoreApplication* application_ = nullptr;
    bool interrupted_ = false;
};

InterruptGate interrupt_gate;
// Ends a replay, a scenario run or a fleet without a window.
std::atomic<bool> replay_interrupted{false};

// Closes the gate before the window goes, whichever way the scope is left.
struct GateOpen {
    explicit GateOpen(QCoreApplication& application) { interrupt_gate.open(&application); }
    ~GateOpen() { interrupt_gate.close(); }
};

// Qt ends the process with abort() when no platform plugin starts (no display): the program says
// why and exits with status 1 instead, as it does for any start that fails.
void refuse_window_without_platform(QtMsgType type, const QMessageLogContext&,
                                    const QString& text) {
    if (type != QtFatalMsg) {
        std::cerr << text.toStdString() << "\n";
        return;
    }
    std::cerr << "pelworth: the window cannot be opened: " << text.toStdString() << "\n";
    std::cerr.flush();
    std::_Exit(1);
}

// Installed while the application object starts its platform, and taken back after.
class PlatformStart {
  public:
    PlatformStart() : previous_(qInstallMessageHandler(&refuse_window_without_platform)) {}
    ~PlatformStart() { qInstallMessageHandler(previous_); }
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

  private:
    QtMessageHandler previous_;
};

std::unique_ptr<QApplication> start_platform(int& argc, char** argv) {
    const PlatformStart watched;
    return std::make_unique<QApplication>(argc, argv);
}

int run_window(int argc, char** argv, Options& options, const TlsSettings& tls, MqttVersion version,
               const SessionOptions& session_options, std::vector<HeaderRow> headers,
               const std::function<void(UIController&)>& on_window) {
    const std::unique_ptr<QApplication> started = start_platform(argc, argv);
    QApplication& application = *started;
    Session session(std::make_unique<EchoWriter>(STDOUT_FILENO), {.filter = options.filter,
                                                                  .base_url = options.base_url,
                                                                  .tls = tls,
                                                                  .log = LogMode::on,
                                                                  .mqtt_version = version,
                                                                  .session = session_options,
                                                                  .headers = std::move(headers)});
    UIController& controller = session.window();
    const GateOpen gate(application);
    if (options.profile) controller.connection().use_profile_name(*options.profile);
    if (on_window) on_window(controller);
    try {
        if (options.record) controller.recording().record_into(*options.record, options.address);
        if (options.open) controller.recording().open_recording(*options.open);
    } catch (const RecordingError& e) {
        std::cerr << "pelworth: " << e.what() << "\n";
        return 2;
    }
    if (options.address && !options.address->empty() && !options.open)
        controller.connect_to_broker_address(&options);
    // The broker client keeps its own copy for reconnecting.
    if (options.password) wipe(*options.password);
    if (!interrupt_gate.interrupted()) controller.start_application();
    return 0;
}

// Options that make no sense together, as argparse's mutually exclusive groups say it.
std::optional<std::string> conflicting_options(const Options& options) {
    const std::pair<const char*, bool> given[] = {
        {"--record", options.record.has_value()},
        {"--open", options.open.has_value()},
        {"--replay", options.replay.has_value()},
        {"--run", !options.run.empty()},
        {"--simulate", options.simulate.has_value()},
        {"--export-locust", !options.export_locust.empty()},
    };
    for (std::size_t i = 0; i < std::size(given); ++i)
        for (std::size_t j = i + 1; j < std::size(given); ++j)
            // A run may keep its messages in a recording.
            if (given[i].second && given[j].second && !(i == 0 && j == 3))
                return std::string("argument ") + given[j].first + ": not allowed with argument " +
                       given[i].first;
    if (options.open && options.address)
        return "argument --open: not allowed with argument --address";
    if (!options.replay && (options.speed || options.topic_rewrite))
        return std::string("argument ") + (options.speed ? "--speed" : "--topic-rewrite") +
               ": only with --replay";
    if (!options.simulate && options.connections)
        return "argument --connections: only with --simulate";
    if (options.run.empty() && (options.junit || options.report))
        return std::string("argument ") + (options.junit ? "--junit" : "--report") +
               ": only with --run";
    return std::nullopt;
}

}  // namespace

int run_application(int argc, char** argv, const std::function<void(UIController&)>& on_window) {
    // A write past a file size limit fails and is reported like a full disk, and a closed
    // standard output is a failed write, rather than either ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    handle_interrupts([] {
        replay_interrupted = true;
        interrupt_gate.interrupt();
    });
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine command_line = parse_command_line(arguments, std::cout, std::cerr);
    wipe_password_arguments(argc, argv);
    for (std::string& argument : arguments) wipe(argument);
    if (command_line.exit_status) return *command_line.exit_status;
    Options options = std::move(command_line.options);
    std::optional<SessionOptions> session_options;
    try {
        session_options = take_profile(options);
    } catch (const ConfigError& e) {
        reject_command_line(std::cerr, std::string("argument --profile: ") + e.what());
        return 2;
    }
    take_password_from_environment(options);
    const std::optional<MqttVersion> version =
        mqtt_version_named(options.mqtt_version.value_or("3.1.1"));
    if (!version) {
        reject_command_line(std::cerr, "argument --mqtt-version: invalid choice: '" +
                                           *options.mqtt_version + "' (choose from '3.1.1', '5')");
        return 2;
    }
    std::vector<HeaderRow> headers;
    try {
        for (const std::string& header : options.header)
            headers.push_back(header_from_text(header));
    } catch (const ConfigError& e) {
        reject_command_line(std::cerr, std::string("argument --header: ") + e.what());
        return 2;
    }
    TlsSettings tls;
    try {
        tls = load_tls_settings(options.cafile, options.cert, options.key, ask_on_terminal);
    } catch (const ConfigError& e) {
        reject_command_line(std::cerr, e.what());
        return 2;
    }
    if (options.password || !tls.key_passphrase.empty()) keep_out_of_core_dumps();
    if (const auto conflict = conflicting_options(options)) {
        reject_command_line(std::cerr, *conflict);
        return 2;
    }
    if (options.replay) return run_replay(options, tls, *version, replay_interrupted, std::cerr);
    if (options.simulate)
        return run_simulation(options, tls, *version, replay_interrupted, std::cout, std::cerr);
    if (!options.export_locust.empty())
        return export_locust_files(options, *version, std::cout, std::cerr);
    if (!options.run.empty())
        return run_scenarios(options, tls, *version, headers, replay_interrupted, std::cout,
                             std::cerr);
    // Before the window, so that a file that cannot be used is refused even without a display.
    try {
        if (options.record) refuse_existing_file(*options.record);
        if (options.open) RecordingReader{*options.open};
    } catch (const RecordingError& e) {
        std::cerr << "pelworth: " << e.what() << "\n";
        return 2;
    }
    std::cout.flush();
    try {
        return run_window(argc, argv, options, tls, *version,
                          session_options.value_or(SessionOptions{}), std::move(headers),
                          on_window);
    } catch (const std::exception& e) {
        std::cerr << "pelworth: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace pelworth
