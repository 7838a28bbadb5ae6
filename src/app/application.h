#pragma once

#include <functional>

namespace pelworth {

class UIController;

// The program from its command line to its end: starts the log, the REST client's base URL, the
// window and the start-up connection, runs the window, and ends the process with status 0 when
// it closes or on an interrupt. `on_window` runs once the window exists, before the event loop.
int run_application(int argc, char** argv,
                    const std::function<void(UIController&)>& on_window = {});

}  // namespace pelworth
