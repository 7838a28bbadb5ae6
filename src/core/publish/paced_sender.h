#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/message/publication.h"
#include "core/publish/publisher.h"

namespace pelworth {

// Sends a stream of messages from one thread, keeping no more than `MOST_WAITING` of them in the
// library's queue: memory stays flat however many are sent, and a message counts as sent once it
// has left (written at QoS 0, acknowledged at QoS 1 and 2).
class PacedSender {
  public:
    static constexpr std::uint64_t MOST_WAITING = 1000;
    // A broker that takes none of our messages for this long has stopped taking them.
    static constexpr std::chrono::seconds STALL_TIMEOUT{10};
    // A reason code at or above this is the broker's refusal (MQTT 5).
    static constexpr int REFUSAL_REASON = 128;

    explicit PacedSender(Publisher& publisher);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    // Waits for room, then hands the message over; returns why it could not ("Not connected", a
    // stalled broker, the library's refusal). Nothing is sent once `cancelled`.
    std::optional<std::string> send(const Publication& message, const std::atomic<bool>& cancelled);
    // Waits until every message handed over has left, or says why it did not.
    std::optional<std::string> drain(const std::atomic<bool>& cancelled);
    // Waits for the messages handed over to leave, for at most `most`, or until the connection
    // is gone.
    void drain_for(std::chrono::steady_clock::duration most);

    std::uint64_t handed() const { return handed_; }
    // Written at QoS 0 or acknowledged at QoS 1 and 2: what the broker got.
    std::uint64_t left() const { return tally_->written + tally_->acknowledged; }
    // Of the QoS 1 and 2 messages; a QoS 0 message is never acknowledged.
    std::uint64_t acknowledged() const { return tally_->acknowledged; }
    std::uint64_t refused() const { return tally_->refused; }

  private:
    std::optional<std::string> drain_to(std::uint64_t most, const std::atomic<bool>& cancelled);

    // Shared with the callbacks, which may still run a moment after this sender forgets them.
    struct Tally {
        std::atomic<std::uint64_t> written{0};  // QoS 0
        std::atomic<std::uint64_t> acknowledged{0};
        std::atomic<std::uint64_t> refused{0};
    };

    Publisher& publisher_;
    std::shared_ptr<Tally> tally_ = std::make_shared<Tally>();
    Publisher::Left told_;
    Publisher::Left written_;
    std::uint64_t handed_ = 0;
};

// Waits until `until` or the stop, in short slices; false once stopped.
bool sleep_until(std::chrono::steady_clock::time_point until, const std::atomic<bool>& cancelled);

}  // namespace pelworth
