#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/client/mqtt_client.h"
#include "core/recording/replay.h"
#include "ui/common/worker.h"
#include "ui/recording/replay_window.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// Replaying a recording to the connected broker from the window: the recording menu's "Replay
// Recording…" opens the replay window; the replay runs on a worker with a progress bar, pause and
// stop, and its outcome says how many messages left and how many the broker acknowledged.
class ReplayController : public QObject {
  public:
    static constexpr int PROGRESS_REFRESH_MS = 100;

    ReplayController(UIView& view, MqttClient& mqtt);
    ~ReplayController() override;

    ReplayWindow* open_window();
    ReplayWindow* window() const { return window_; }
    // The Start button: checks the fields, then replays on the worker.
    void start();
    void stop();
    bool replaying() const { return worker_.busy(); }

  private:
    void set_paused(bool paused);
    void finished(const Replay::Outcome& outcome);
    void show_outcome(const QString& text, bool failed = false);
    void show_progress();
    void set_running(bool running);

    UIView& view_;
    MqttClient& mqtt_;
    QPointer<ReplayWindow> window_;
    QTimer progress_timer_;
    // Of the replay on its way: how many messages the recording holds, and how many have left.
    std::shared_ptr<std::atomic<std::uint64_t>> total_;
    std::shared_ptr<std::atomic<std::uint64_t>> sent_;
    std::shared_ptr<std::atomic<bool>> paused_;
    // Set by Stop: the replay then waits a moment for what it handed over, and says how far it
    // came.
    std::shared_ptr<std::atomic<bool>> stopping_;
    // The latest of the replay's notices (a row not sent, a long wait), shown while it runs.
    struct Notices {
        std::mutex lock;
        std::string latest;
    };
    std::shared_ptr<Notices> notices_;
    Worker worker_;
};

}  // namespace pelworth
