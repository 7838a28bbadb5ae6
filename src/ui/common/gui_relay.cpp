/*
 * Queues calls under a lock and runs them, in the order posted, on the relay's thread.
 */
#include "ui/common/gui_relay.h"

#include <QCoreApplication>
#include <QEvent>

namespace pelworth {

void GuiRelay::post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(call));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool GuiRelay::event(QEvent*) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that calls run unlocked and may post again.
        calls.swap(waiting_);
    }
    for (std::function<void()>& call : calls) call();
    return true;
}

}  // namespace pelworth
