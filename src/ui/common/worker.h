#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "core/common/thread_name.h"
#include "ui/common/gui_relay.h"

namespace pelworth {

// The one way slow work leaves the GUI thread. `run` starts `work` on a thread of its own and
// hands what it returns to `on_result` on the context's thread. Another `run` or `finish` cancels
// the work in flight and waits for it; its late result is then dropped by its generation number.
//
// Used from the GUI thread only: `run`, `finish` and `busy` are called there and results arrive
// there. The worker is finished before its context goes, which a worker that is a member of its
// context guarantees; a result still waiting then dies with the context. The work catches its
// own failures and says in its result how it ended.
class Worker {
  public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { finish(); }

    // `work(cancelled)` gives up early where it can once `cancelled` is true.
    template <typename Work, typename OnResult>
    void run(QObject* context, Work work, OnResult on_result);
    void finish();
    // Tells the work in flight to give up and drops its result without waiting for it, for a user
    // who asked to stop: work blocked in a library call (a slow name lookup) must not hold the
    // window. The next `run` or `finish` waits for its thread.
    void cancel();
    // From `run` until its result has been handed over, or until `finish`.
    bool busy() const { return busy_; }

  private:
    // A child of the context, which goes after the worker has finished.
    GuiRelay* relay_ = nullptr;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    unsigned long generation_ = 0;
    bool busy_ = false;
};

template <typename Work, typename OnResult>
void Worker::run(QObject* context, Work work, OnResult on_result) {
    finish();
    if (relay_ == nullptr) relay_ = new GuiRelay(context);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    busy_ = true;
    thread_ = std::thread([this, relay = relay_, cancelled = cancelled_, generation = generation_,
                           work = std::move(work), on_result = std::move(on_result)]() mutable {
        name_this_thread("worker");
        using Result = decltype(work(*cancelled));
        // Held apart from the delivery, which is copied, so that a result that cannot be copied
        // (a document) is moved out exactly once, and a stale one goes on the context's thread.
        auto result = std::make_shared<Result>(work(*cancelled));
        relay->post([this, generation, result, on_result = std::move(on_result)]() mutable {
            if (generation != generation_) return;
            busy_ = false;
            on_result(std::move(*result));
        });
    });
}

}  // namespace pelworth
