#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

namespace pelworth {

// Runs, on the thread it lives in, the calls that other threads hand it, without making them
// wait. A call crosses under a mutex and the posted event only wakes the thread: Qt's own queue
// of posted events is a hand-over that ThreadSanitizer cannot see, so nothing of ours travels in
// it. Calls still waiting when the relay goes are dropped.
class GuiRelay : public QObject {
  public:
    explicit GuiRelay(QObject* parent = nullptr) : QObject(parent) {}

    // From any thread.
    void post(std::function<void()> call);

  protected:
    // Every event it gets is a wake-up; it runs what is waiting and reads nothing else.
    bool event(QEvent*) override;

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace pelworth
