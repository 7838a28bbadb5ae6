#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <optional>

#include "core/client/mqtt_client.h"
#include "core/message/publication.h"
#include "ui/common/gui_relay.h"
#include "ui/publish/publish_window.h"

namespace pelworth {

// "Wait for reply on": the first reply to a request and how long it took, or "No reply within T
// s". With MQTT 5 the request carries the reply topic as its response topic and correlation data,
// and only a reply that carries the same data counts.
class ReplyWait : public QObject {
  public:
    ReplyWait(const QPointer<PublishWindow>& window, MqttClient& mqtt);
    ~ReplyWait() override;

    // Before `message` is sent as attempt `attempt`: gives it, with MQTT 5, its response topic
    // and correlation data, and arms the wait. A reply is shown while `current` is still that
    // attempt. Throws PayloadError for a reply topic that cannot be waited on.
    void await(Publication& message, unsigned attempt, const unsigned& current);
    // The request has just gone: the reply's time counts from now.
    void sent_now() { request_sent_ = std::chrono::steady_clock::now(); }
    void stop();

  private:
    const QPointer<PublishWindow>& window_;
    MqttClient& mqtt_;
    std::optional<int> reply_ticket_;
    std::chrono::steady_clock::time_point request_sent_;
    QTimer reply_timer_;
    // Last, so that it goes first: nothing that it still holds reaches the rest.
    GuiRelay relay_;
};

}  // namespace pelworth
