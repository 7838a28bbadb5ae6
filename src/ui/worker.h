#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

namespace pelworth {

// The one way slow work leaves the GUI thread. `run` starts `work` on a thread of its own and
// hands what it returns to `on_result` on the context's thread by a queued call. Another `run`
// or `finish` cancels the work in flight and waits for it; its late result is then dropped by
// its generation number.
//
// Used from the GUI thread only: `run`, `finish` and `busy` are called there and results arrive
// there. The worker is finished before its context goes, which a worker that is a member of its
// context guarantees; a queued result then dies with the context. The work catches its own
// failures and says in its result how it ended.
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
    // From `run` until its result has been handed over, or until `finish`.
    bool busy() const { return busy_; }

  private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    unsigned long generation_ = 0;
    bool busy_ = false;
};

template <typename Work, typename OnResult>
void Worker::run(QObject* context, Work work, OnResult on_result) {
    finish();
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    busy_ = true;
    thread_ = std::thread([this, context, cancelled = cancelled_, generation = generation_,
                           work = std::move(work), on_result = std::move(on_result)]() mutable {
        using Result = decltype(work(*cancelled));
        // Held apart from the call, which Qt may copy, so that a result that cannot be copied
        // (a document) is moved out exactly once.
        auto result = std::make_shared<Result>(work(*cancelled));
        QMetaObject::invokeMethod(
            context,
            [this, generation, result, on_result = std::move(on_result)]() mutable {
                if (generation != generation_) return;
                busy_ = false;
                on_result(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace pelworth
