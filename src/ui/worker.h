#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace pelworth {

// A piece of work on a thread of its own whose result reaches the GUI thread by a queued call.
// Starting another cancels this one; its late result is then dropped by its generation number.
class Worker {
  public:
    ~Worker() { finish(); }
    // Cancels the work in flight and waits for its thread; its late result is then dropped.
    void finish();
    // Runs `work` with the flag that tells it to give up and its generation, which its result
    // carries back.
    void start(
        std::function<void(const std::atomic<bool>& cancelled, unsigned long generation)> work);
    bool current(unsigned long generation) const { return generation == generation_; }
    bool busy() const { return busy_; }
    void done() { busy_ = false; }

  private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    unsigned long generation_ = 0;
    bool busy_ = false;
};

}  // namespace pelworth
