#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/client/mqtt_client.h"
#include "core/message/publication.h"
#include "ui/common/worker.h"
#include "ui/publish/publish_history.h"
#include "ui/publish/publish_window.h"

namespace pelworth {

// "Send N times, every T ms": the repeat of one message on a worker, its templates filled in for
// each message when asked, with a progress bar, Stop, and an outcome that counts what the broker
// acknowledged. A repeat that sent anything goes into the history.
class RepeatSender : public QObject {
  public:
    static constexpr int PROGRESS_REFRESH_MS = 100;

    RepeatSender(const QPointer<PublishWindow>& window, MqttClient& mqtt, PublishHistory& history);
    ~RepeatSender() override { repeat_worker_.finish(); }

    void start(const Publication& message, int count, int interval_ms, bool fill_in);
    void stop();
    bool repeating() const { return repeat_worker_.busy(); }

  private:
    struct RepeatResult {
        std::uint64_t sent = 0;
        std::uint64_t acknowledged = 0;
        std::uint64_t refused = 0;
        std::chrono::milliseconds took{0};
        std::optional<std::string> failure;
    };

    void repeat_ended(const RepeatResult& result, int count, int qos);
    void show_progress();
    void show_outcome(const QString& text, bool failed = false);

    const QPointer<PublishWindow>& window_;
    MqttClient& mqtt_;
    PublishHistory& history_;
    std::shared_ptr<std::atomic<std::uint64_t>> repeat_sent_;
    int repeat_count_ = 0;
    Publication repeat_message_;  // as written, for the history once one has been sent
    QTimer progress_timer_;
    Worker repeat_worker_;
};

}  // namespace pelworth
