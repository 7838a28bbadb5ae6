#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/broker/tls_settings.h"
#include "core/client/mqtt_client.h"
#include "core/output/console.h"
#include "core/output/logger.h"
#include "core/rest/rest_client.h"
#include "ui/shell/ui_controller.h"

namespace pelworth {

// Whether the run writes the tab-separated log. Tests and benchmarks that do not look at it leave
// it out, so that they write no file.
enum class LogMode { on, off };

struct SessionSettings {
    std::optional<std::string> filter;
    std::optional<std::string> base_url;
    // For the broker; its CA file is trusted for https as well.
    TlsSettings tls;
    LogMode log = LogMode::on;
    MqttVersion mqtt_version = MqttVersion::v3_1_1;
    // The client id, keepalive, session and last will of a saved profile.
    SessionOptions session;
    // Sent with every REST request unless switched off in the window.
    std::vector<HeaderRow> headers;
};

// What one run of the program owns, built in the order in which a message travels: the console
// that echoes it, the log, the broker client, the REST client and the window, whose handler comes
// after the log's. Torn down backwards: the window first (it ends the network and dispatch threads
// and its workers), the log's file after it, and the console last, which flushes. The program, the
// window tests and the benchmarks all build this, after their QApplication.
class Session {
  public:
    Session(std::unique_ptr<Console> console, SessionSettings settings);

    Console& console() { return *console_; }
    MqttClient& mqtt() { return mqtt_; }
    RestClient& rest() { return rest_; }
    UIController& window() { return window_; }

  private:
    std::unique_ptr<Console> console_;
    Logger logger_;
    MqttClient mqtt_;
    RestClient rest_;
    UIController window_;
};

}  // namespace pelworth
