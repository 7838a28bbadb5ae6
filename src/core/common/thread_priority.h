#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace pelworth {

// For bulk work (a search of every kept message, the opening of a recording), asked first on the
// thread that does it: that thread, and the threads it starts, which inherit the setting, then
// leave a core to the window and the intake whenever they want one. On Linux the nice value
// belongs to the thread, not the process.
inline void lower_this_threads_priority() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

}  // namespace pelworth
