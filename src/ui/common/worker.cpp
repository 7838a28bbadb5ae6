#include "ui/common/worker.h"

namespace pelworth {

void Worker::finish() {
    if (cancelled_) *cancelled_ = true;
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    // A result that the finished work queued before it ended is no longer current.
    ++generation_;
}

void Worker::cancel() {
    if (cancelled_) *cancelled_ = true;
    busy_ = false;
    ++generation_;
}

}  // namespace pelworth
