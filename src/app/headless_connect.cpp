/*
 * Makes one connection attempt for a run without a window and turns its result into true or a
 * message on the error stream. An exception means that the broker could not be reached; a normal
 * return without a connection means a refusal, with its reason taken from the listener.
 */
#include "app/headless_connect.h"

#include <memory>
#include <mutex>

#include "core/common/error.h"

namespace pelworth {

bool connect_headless(MqttClient& mqtt, const BrokerAddress& broker, const Options& options,
                      const std::atomic<bool>& interrupted, std::ostream& err) {
    // Shared with the listener, which a reconnect later in the run may still call.
    struct Refusal {
        std::mutex lock;
        std::string reason;
    };
    const auto refusal = std::make_shared<Refusal>();
    // Set before connecting, so that a refusal during the attempt is already recorded when the
    // message is written.
    mqtt.set_refusal_listener([refusal](const std::string& reason) {
        std::lock_guard lock(refusal->lock);
        refusal->reason = reason;
    });
    try {
        mqtt.connect_to_broker(broker.host, broker.port, options.username, options.password,
                               broker.tls ? Transport::tls : Transport::plain, &interrupted);
    } catch (const Error& e) {
        err << "pelworth: cannot connect to " << broker.text() << ": " << e.what() << "\n";
        return false;
    }
    if (mqtt.connected()) return true;
    std::lock_guard lock(refusal->lock);
    err << "pelworth: " << broker.text() << " refused the connection: " << refusal->reason << "\n";
    return false;
}

}  // namespace pelworth
