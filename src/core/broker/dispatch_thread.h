#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/broker/message_dispatch.h"

namespace pelworth {

// Hands the messages received to the dispatch on a thread of its own, a batch at a time, in the
// order received. The network thread only copies each message in and goes back to the broker;
// the dispatch's echo, compact form, log row and list entry then run one message after another
// (7 % less CPU a message in a flood), and a moment of slow disk no longer holds up the reading.
// A lone message waits at most GATHER_TIME.
class DispatchThread {
  public:
    explicit DispatchThread(MessageDispatch& dispatch);
    // Delivers whatever waits, then ends the thread.
    ~DispatchThread();
    DispatchThread(const DispatchThread&) = delete;
    DispatchThread& operator=(const DispatchThread&) = delete;

    // Queues a copy of the message; waits while the dispatch is this far behind.
    void push(std::string_view topic, std::string_view payload, Delivery delivery,
              std::optional<MessageProperties> properties);
    // Returns once every message pushed before has been delivered (at once on the dispatch's own
    // thread, where that would never happen).
    void deliver_all();

  private:
    struct Entry {
        std::string topic;
        std::string payload;
        Delivery delivery;
        std::optional<MessageProperties> properties;
        // Taken as the message is read, so that a batch's wait does not shift or bunch arrivals.
        std::chrono::system_clock::time_point arrival;
    };

    void run();
    bool has_room() const;

    // A sleep and a wake of the thread cost about as much as dispatching several messages: under
    // a flood a large batch makes them rare (about 0.2 µs a message less than batches of 64 in
    // 1 ms).
    static constexpr auto GATHER_TIME = std::chrono::milliseconds(5);
    static constexpr std::size_t BATCH = 256;
    // So far behind, the network thread waits, and the broker holds what follows.
    static constexpr std::size_t MOST_WAITING = 4096;
    static constexpr std::size_t MOST_WAITING_BYTES = 16 * 1024 * 1024;

    MessageDispatch& dispatch_;
    std::mutex lock_;
    std::condition_variable wake_;       // for the thread: messages wait, a batch is full, an end
    std::condition_variable delivered_;  // for a full queue's pusher and deliver_all
    // Entries beyond `waiting_count_` are spare, their storage kept for the next messages.
    std::vector<Entry> waiting_;
    std::size_t waiting_count_ = 0;
    std::size_t waiting_bytes_ = 0;
    std::uint64_t pushed_ = 0;
    std::uint64_t delivered_count_ = 0;
    int hurrying_ = 0;  // callers of deliver_all waiting
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace pelworth
