#include "application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "interrupt.h"
#include "logger.h"
#include "options.h"
#include "rest_client.h"
#include "ui_controller.h"

namespace pelworth {

namespace {

// The process ends without tearing anything down: the network thread may still be delivering
// messages to the controller, so nothing it uses may be destroyed under it.
[[noreturn]] void end_process() {
    Logger::stop();
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int run_application(int argc, char** argv, const std::function<void(UIController&)>& on_window) {
    handle_interrupts(end_process);
    const CommandLine command_line =
        parse_command_line(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (command_line.exit_status) return *command_line.exit_status;
    const Options& options = command_line.options;
    try {
        Logger::start();
        if (options.base_url && !options.base_url->empty()) RestClient::set_base_url(*options.base_url);
        QApplication application(argc, argv);
        UIController controller(options.filter);
        if (on_window) on_window(controller);
        if (options.address && !options.address->empty()) controller.connect_to_broker_address(&options);
        controller.start_application();
    } catch (const std::exception& e) {
        std::cerr << "pelworth: " << e.what() << "\n";
        std::fflush(stdout);
        std::_Exit(1);
    }
    end_process();
}

}  // namespace pelworth
