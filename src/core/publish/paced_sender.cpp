/*
 * Paces publishing by comparing how many messages were handed over with how many the callbacks
 * have counted as gone. Sending first waits for room and draining waits for zero, both in one
 * polling loop that also watches for a stop, a lost connection and a stall.
 */
#include "core/publish/paced_sender.h"

#include <thread>

#include "core/common/error.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto QUEUE_POLL = std::chrono::microseconds(200);
// How often a wait looks whether it was stopped.
constexpr auto STOP_SLICE = std::chrono::milliseconds(20);

}  // namespace

PacedSender::PacedSender(Publisher& publisher) : publisher_(publisher) {
    // The callbacks hold the tally itself and not `this`, so a late one still has something to
    // count in.
    told_ = [tally = tally_](int reason_code) {
        ++(reason_code >= REFUSAL_REASON ? tally->refused : tally->acknowledged);
    };
    written_ = [tally = tally_](int) { ++tally->written; };
}

PacedSender::~PacedSender() { publisher_.forget_all(this); }

std::optional<std::string> PacedSender::send(const Publication& message,
                                             const std::atomic<bool>& cancelled) {
    // One below the limit, so that this message brings the queue to 1000 at most.
    if (auto failure = drain_to(MOST_WAITING - 1, cancelled)) return failure;
    // drain_to returns nothing for a stop as well as for room, so the stop has to be checked
    // again.
    if (cancelled) return std::nullopt;
    try {
        publisher_.publish(message, message.delivery.qos == 0 ? written_ : told_, this);
        // Skipped when publish throws, or a later drain would wait for a message that never went
        // out.
        ++handed_;
    } catch (const ConnectionError& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> PacedSender::drain(const std::atomic<bool>& cancelled) {
    return drain_to(0, cancelled);
}

void PacedSender::drain_for(Clock::duration most) {
    const Clock::time_point until = Clock::now() + most;
    while (handed_ > left() + tally_->refused && Clock::now() < until && publisher_.connected())
        std::this_thread::sleep_for(QUEUE_POLL);
}

std::optional<std::string> PacedSender::drain_to(std::uint64_t most,
                                                 const std::atomic<bool>& cancelled) {
    const auto gone = [this] { return tally_->written + tally_->acknowledged + tally_->refused; };
    std::uint64_t last_left = gone();
    Clock::time_point progress = Clock::now();
    while (!cancelled && handed_ - gone() > most) {
        if (!publisher_.connected()) return "Not connected";
        // Any departure restarts the clock, so a slow but steady broker never counts as stalled.
        if (gone() != last_left) {
            last_left = gone();
            progress = Clock::now();
        } else if (Clock::now() - progress > STALL_TIMEOUT) {
            return "The broker took nothing for " + std::to_string(STALL_TIMEOUT.count()) + " s";
        }
        std::this_thread::sleep_for(QUEUE_POLL);
    }
    return std::nullopt;
}

bool sleep_until(Clock::time_point until, const std::atomic<bool>& cancelled) {
    // A wait of 50 ms sleeps about 20, 20 and 10, so a stop is noticed within roughly one slice.
    while (!cancelled && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(STOP_SLICE, until - Clock::now()));
    return !cancelled;
}

}  // namespace pelworth
