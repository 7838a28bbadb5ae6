#pragma once

#include <pthread.h>

namespace pelworth {

// Names the calling thread as `top -H`, `perf` and the debugger show it (at most 15 bytes), so
// that the CPU of each of the program's threads can be told apart.
inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace pelworth
