#pragma once

#include <functional>

namespace pelworth {

// Blocks SIGINT, SIGTERM and SIGHUP (a closed terminal; not when it is ignored, as under nohup) in
// the calling thread and every thread it starts later, and runs `on_interrupt` on a thread of its
// own each time one arrives. Call first thing in main, before any other thread exists, so that no
// thread takes the signal in the middle of its work.
void handle_interrupts(std::function<void()> on_interrupt);

}  // namespace pelworth
