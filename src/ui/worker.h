#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    // From `run` until its result has been handed over, or until `finish`.
    bool busy() const { return busy_; }

  private:
    // Carries results to the context's thread. A result crosses under a mutex and the posted
    // event only says that one is waiting: Qt's own queue of posted events is a hand-over that
    // ThreadSanitizer cannot see, so nothing of ours travels in it.
    class Relay : public QObject {
      public:
        explicit Relay(QObject* context) : QObject(context) {}
        // On the worker's thread.
        void post(std::function<void()> delivery);

      protected:
        // Every event it gets is a wake-up; it runs what is waiting and reads nothing else.
        bool event(QEvent*) override;

      private:
        std::mutex mutex_;
        std::vector<std::function<void()>> waiting_;
    };

    Relay* relay_ = nullptr;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    unsigned long generation_ = 0;
    bool busy_ = false;
};

template <typename Work, typename OnResult>
void Worker::run(QObject* context, Work work, OnResult on_result) {
    finish();
    // A child of the context, which goes after the worker has finished.
    if (relay_ == nullptr) relay_ = new Relay(context);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    busy_ = true;
    thread_ = std::thread([this, relay = relay_, cancelled = cancelled_, generation = generation_,
                           work = std::move(work), on_result = std::move(on_result)]() mutable {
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
