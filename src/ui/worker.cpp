#include "ui/worker.h"

namespace pelworth {

void Worker::finish() {
    if (cancelled_) *cancelled_ = true;
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    // A result that the finished work queued before it ended is no longer current.
    ++generation_;
}

void Worker::Relay::post(std::function<void()> delivery) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(delivery));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool Worker::Relay::event(QEvent*) {
    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard lock(mutex_);
        deliveries.swap(waiting_);
    }
    for (std::function<void()>& delivery : deliveries) delivery();
    return true;
}

}  // namespace pelworth
