/*
 * Opens a fleet's connections, sends each device's messages on a fixed timetable and sums up what
 * became of them. connect() has to come before run(), since publish() picks a connection by the
 * remainder of the device's index. run() takes the earliest due device from a queue, publishes for
 * it and puts it back one interval later. Acknowledgements arrive on network threads and meet the
 * pacing thread in the Tally, whose counters are atomic and whose latencies are under a lock. At
 * the end run() drains what is still on its way before it computes the percentiles.
 */
#include "core/fleet/fleet_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <queue>
#include <thread>

#include "core/common/error.h"
#include "core/publish/publisher.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROGRESS_EVERY = std::chrono::seconds(1);
// How long the end of a run waits for the acknowledgements still on their way.
constexpr auto DRAIN_LIMIT = std::chrono::seconds(10);
constexpr std::size_t MOST_CONNECTING_THREADS = 8;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

struct FleetRun::Connection {
    // The message handler does nothing, as a fleet only publishes. The publisher is built from the
    // broker, so broker has to stay declared before it.
    Connection(const TlsSettings& tls, MqttVersion version)
        : broker(
              tls,
              [](std::string_view, std::string_view, Delivery, std::optional<MessageProperties>) {},
              version),
          publisher(broker) {}
    BrokerConnection broker;
    Publisher publisher;
};

// Counted on the pacing thread and on every connection's network thread.
struct FleetRun::Tally {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> acknowledged{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> unsent{0};
    // Guards latencies_us alone; the counters are atomic and are read without it.
    std::mutex lock;
    std::vector<std::uint32_t> latencies_us;
};

// At QoS 0 refused and not_acknowledged stay 0, so there only an interruption or an unsent message
// makes a run incomplete.
bool FleetSummary::complete() const {
    return !interrupted && counts.unsent == 0 && counts.refused == 0 && not_acknowledged == 0;
}

// The fleet is held by reference and has to outlive the run. Identities and topics are made once
// here, so publish() only looks them up; device n sits at index n - 1.
FleetRun::FleetRun(const Fleet& fleet, FleetConnectSettings settings)
    : fleet_(fleet),
      settings_(std::move(settings)),
      payload_(std::make_unique<PayloadTemplate>(fleet.payload)),
      tally_(std::make_unique<Tally>()) {
    for (std::uint64_t n = 1; n <= fleet_.count; ++n) {
        identities_.push_back(fleet_.identity(n));
        topics_.push_back(fleet_.for_device(fleet_.topic, n));
    }
}

// The network threads end before the tally that they count into goes.
FleetRun::~FleetRun() {
    // Members go in reverse order of declaration, so tally_ would be destroyed before connections_
    // while acknowledgement callbacks still refer to it. Stopping the brokers first prevents that.
    for (auto& connection : connections_) connection->broker.stop();
}

void FleetRun::connect(const std::atomic<bool>& cancelled) {
    // No more connections than devices: 50 asked for with 20 devices gives 20.
    const std::size_t wanted =
        settings_.connections == 0
            ? identities_.size()
            : std::min<std::size_t>(settings_.connections, identities_.size());
    for (std::size_t i = 0; i < wanted; ++i) {
        connections_.push_back(std::make_unique<Connection>(settings_.tls, settings_.version));
        connections_.back()->broker.set_send_only();
        // Client ids have to differ, because an MQTT broker drops the older of two sessions with
        // the same id. Shared connections are named after the fleet, name-1, name-2 and so on.
        connections_.back()->broker.set_client_id(settings_.connections == 0
                                                      ? identities_[i]
                                                      : fleet_.name + "-" + std::to_string(i + 1));
    }
    std::mutex failure_lock;
    std::optional<std::string> failure;
    // The threads draw indexes from this counter, so each connection is opened by one thread.
    // connections_ is complete by now and does not change while they run.
    std::atomic<std::size_t> next{0};
    const auto connect_some = [&] {
        for (std::size_t i = next++; i < connections_.size(); i = next++) {
            if (cancelled || failure) return;
            BrokerConnection& broker = connections_[i]->broker;
            std::string why;
            try {
                broker.connect_to_broker(settings_.host, settings_.port, settings_.username,
                                         settings_.password, settings_.transport, &cancelled);
                // A return without an exception is not yet a connection, so the state is asked as
                // well.
                if (!broker.connected()) why = "the broker refused the connection";
            } catch (const ConnectionError& e) {
                why = e.what();
            }
            if (why.empty()) continue;
            std::lock_guard lock(failure_lock);
            // Only the first failure in time is kept, which need not be the lowest number. It
            // reads like "connection 3: the broker refused the connection".
            if (!failure)
                failure = (settings_.connections == 0 ? identities_[i]
                                                      : "connection " + std::to_string(i + 1)) +
                          ": " + why;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::min(MOST_CONNECTING_THREADS, connections_.size()); ++t)
        threads.emplace_back(connect_some);
    // The threads use this function's locals by reference, so they have to be joined before
    // anything is thrown.
    for (std::thread& thread : threads) thread.join();
    // A recorded failure is reported ahead of a cancellation. Connections that did open stay in
    // connections_ until the destructor stops them.
    if (failure) throw ConnectionError(*failure);
    if (cancelled) throw ConnectionError("stopped while connecting");
}

void FleetRun::publish(std::size_t device, std::uint64_t seq) {
    // The template is filled in first, then {id} and {n} in its result. device counts from 0 and
    // {n} from 1.
    std::string bytes = payload_->fill(seq, std::chrono::system_clock::now());
    replace_all(bytes, "{id}", identities_[device]);
    replace_all(bytes, "{n}", std::to_string(device + 1));
    // A device keeps to one connection for the whole run: with 3 connections, devices 0, 3 and 6
    // share the first. With one connection a device, the index is the device's own, which matches
    // the client id set in connect().
    Connection& connection = *connections_[device % connections_.size()];
    const Publication message{.topic = topics_[device],
                              .payload = std::move(bytes),
                              .delivery = {.qos = fleet_.qos, .retain = fleet_.retain},
                              .properties = {}};
    // Taken before the publisher gets the message, so the latency includes the time spent in
    // publish().
    const Clock::time_point sent_at = Clock::now();
    Tally& tally = *tally_;
    const bool acknowledged = fleet_.qos > 0;
    try {
        // At QoS 0 nothing waits for the write: the publisher keeps no note of the message.
        Publisher::Left on_left;
        if (acknowledged)
            on_left = [&tally, sent_at](int reason) {
                // MQTT 5 reason codes from 128 up are failures, such as 135, not authorized. Lower
                // ones are successes, such as 16, no matching subscribers. A refused message adds
                // no latency.
                if (reason >= 128) {
                    ++tally.refused;
                    return;
                }
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent_at);
                {
                    std::lock_guard lock(tally.lock);
                    // Capped at the largest 32-bit value, about 71 minutes, instead of wrapping
                    // round to a small latency.
                    tally.latencies_us.push_back(
                        static_cast<std::uint32_t>(std::min<long long>(us.count(), UINT32_MAX)));
                }
                // Counted after the latency is stored, so once the drain in run() sees every
                // message acknowledged, the latencies are all there.
                ++tally.acknowledged;
            };
        connection.publisher.publish(message, std::move(on_left));
        ++tally.sent;
    } catch (const ConnectionError&) {
        // The message is not tried again. Its sequence number is used up, so the device's {{seq}}
        // skips it and it counts towards the messages per device.
        ++tally.unsent;
    }
}

FleetCounts FleetRun::counts(double seconds) const {
    // The counters are read one after another while network threads may be adding to them, so a
    // progress report is not an exact snapshot.
    return FleetCounts{.sent = tally_->sent,
                       .acknowledged = tally_->acknowledged,
                       .refused = tally_->refused,
                       .unsent = tally_->unsent,
                       .seconds = seconds};
}

FleetSummary FleetRun::run(const std::atomic<bool>& stop,
                           const std::function<void(const FleetCounts&)>& progress) {
    struct Due {
        Clock::time_point at;
        std::size_t device;
        // Together with std::greater this puts the earliest time on top of the queue; the order of
        // equal times is left open.
        bool operator>(const Due& other) const { return at > other.at; }
    };
    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        fleet_.duration ? std::optional(start + *fleet_.duration) : std::nullopt;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    // First messages are spread over one interval: 4 devices every 1000 ms start at 0, 250, 500
    // and 750 ms. Multiplying before dividing keeps the fractions down to a millisecond.
    for (std::size_t d = 0; d < identities_.size(); ++d)
        due.push({start + fleet_.every * static_cast<long long>(d) /
                              static_cast<long long>(identities_.size()),
                  d});
    std::vector<std::uint64_t> seq(identities_.size(), 0);
    Clock::time_point next_report = start + PROGRESS_EVERY;
    FleetSummary summary;
    while (!due.empty() && !stop) {
        const Due next = due.top();
        // The earliest entry is at or past the end, so all the others are too. The end itself is
        // excluded: 10 s at one message a second gives each device 10 messages, not 11.
        if (end && next.at >= *end) break;
        const Clock::time_point now = Clock::now();
        // Checked before each send, so reports go on even when sending is behind and never sleeps.
        // Progress runs on this pacing thread, and a slow callback delays the messages.
        if (now >= next_report) {
            if (progress) progress(counts(seconds_between(start, now)));
            next_report += PROGRESS_EVERY;
        }
        if (next.at > now) {
            // Sleeping no further than the next report also bounds how long a change of stop goes
            // unnoticed, to about a second. The loop then starts over, so stop and the report are
            // looked at before the send.
            std::this_thread::sleep_until(std::min(next.at, next_report));
            continue;
        }
        due.pop();
        publish(next.device, ++seq[next.device]);
        // The next time is counted from when this message was due, not from when it went out. A
        // late message therefore does not shift the timetable, and a backlog is sent without
        // pauses. A device that has reached its count is not put back, which is how the queue
        // empties.
        if (!fleet_.messages || seq[next.device] < *fleet_.messages)
            due.push({next.at + fleet_.every, next.device});
    }
    // Read before the drain, so a stop that arrives while waiting for acknowledgements does not
    // mark the run as interrupted.
    summary.interrupted = stop;
    // Taken before the drain, so waiting for acknowledgements does not lower the rate.
    const double sending = seconds_between(start, Clock::now());
    // What is on its way is waited for, so that it is counted rather than called lost.
    const Clock::time_point drain_until = Clock::now() + DRAIN_LIMIT;
    // Refused messages are settled as well, so they count towards the end of the wait. At QoS 0
    // there is nothing to wait for.
    while (fleet_.qos > 0 && Clock::now() < drain_until &&
           tally_->acknowledged + tally_->refused < tally_->sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    summary.counts = counts(sending);
    if (fleet_.qos > 0)
        summary.not_acknowledged =
            summary.counts.sent - summary.counts.acknowledged - summary.counts.refused;
    std::vector<std::uint32_t> latencies;
    {
        // After the time limit a late acknowledgement can still add a latency, so the list is
        // copied under the lock and sorted outside it.
        std::lock_guard lock(tally_->lock);
        latencies = tally_->latencies_us;
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double share) {
            // The nearest rank: of 10 values, p50 is index ceil(5) - 1 = 4 and p95 is index
            // ceil(9.5) - 1 = 9, the largest. The list is not empty here, so the rank is at least
            // 1 and the subtraction cannot wrap.
            const auto index = static_cast<std::size_t>(std::ceil(share * latencies.size())) - 1;
            return latencies[std::min(index, latencies.size() - 1)] / 1000.0;
        };
        summary.p50_ms = at(0.50);
        summary.p95_ms = at(0.95);
        summary.p99_ms = at(0.99);
    }
    return summary;
}

// The rate is the average since the start, not that of the last second. At QoS 1 a line reads "5
// s: 480 sent, 478 acknowledged, 96.0 messages/s of 100.0".
std::string progress_line(const Fleet& fleet, const FleetCounts& counts) {
    std::string line = fixed(counts.seconds, 0) + " s: " + std::to_string(counts.sent) + " sent";
    if (fleet.qos > 0) line += ", " + std::to_string(counts.acknowledged) + " acknowledged";
    line += ", " + fixed(counts.rate(), 1) + " messages/s of " + fixed(fleet.target_rate(), 1);
    if (counts.unsent > 0)
        line += ", " + std::to_string(counts.unsent) + " not sent (no connection)";
    return line;
}

std::vector<std::string> summary_lines(const Fleet& fleet, const FleetSummary& summary) {
    const FleetCounts& c = summary.counts;
    std::vector<std::string> lines;
    // The last figure is the share of the target reached: 300 sent in 6 s is 50.0 messages/s,
    // which against a target of 100.0 gives 0.50.
    lines.push_back("sent " + std::to_string(c.sent) + ", acknowledged " +
                    std::to_string(c.acknowledged) + ", refused " + std::to_string(c.refused) +
                    ", not acknowledged " + std::to_string(summary.not_acknowledged) +
                    (c.unsent > 0 ? ", not sent " + std::to_string(c.unsent) : "") + " in " +
                    fixed(c.seconds, 1) + " s: " + fixed(c.rate(), 1) + " messages/s of " +
                    fixed(fleet.target_rate(), 1) + " (" +
                    fixed(c.rate() / fleet.target_rate(), 2) + ")");
    // run() sets the three percentiles together, so testing the first covers the others.
    if (summary.p50_ms)
        lines.push_back("publish to acknowledgement: p50 " + fixed(*summary.p50_ms, 2) +
                        " ms, p95 " + fixed(*summary.p95_ms, 2) + " ms, p99 " +
                        fixed(*summary.p99_ms, 2) + " ms");
    return lines;
}

}  // namespace pelworth
