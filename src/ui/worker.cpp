#include "ui/worker.h"

namespace pelworth {

void Worker::finish() {
    if (cancelled_) *cancelled_ = true;
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    // A result that the finished work queued before it ended is no longer current.
    ++generation_;
}

void Worker::start(
    std::function<void(const std::atomic<bool>& cancelled, unsigned long generation)> work) {
    finish();
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    busy_ = true;
    thread_ = std::thread([work = std::move(work), cancelled = cancelled_,
                           generation = generation_] { work(*cancelled, generation); });
}

}  // namespace pelworth
