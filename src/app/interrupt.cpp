#include "app/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "core/common/thread_name.h"

namespace pelworth {

void handle_interrupts(std::function<void()> on_interrupt) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Under nohup the closed terminal is to be ignored, and a blocked signal would not be.
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, on_interrupt = std::move(on_interrupt)] {
        name_this_thread("interrupts");
        for (int received = 0;;) {
            if (sigwait(&signals, &received) == 0) on_interrupt();
        }
    }).detach();
}

}  // namespace pelworth
