#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/store/message_store.h"

namespace pelworth {

// Reads the message list's rows from the store on a thread of its own, so that a row whose bytes
// the disk must fetch first never holds up the window. The rows asked last are read first: after
// a jump they are the ones on screen, and those passed on the way wait or are dropped.
class RowReader {
  public:
    struct Row {
        std::size_t kept;
        std::string text;
    };
    // `ready` runs on the reader's thread whenever rows wait to be taken; it should only post.
    RowReader(const MessageStore& store, std::function<void()> ready);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Asks for the rows of these kept messages, before any asked earlier.
    void ask(const std::vector<std::size_t>& kept);
    // Waits until none of `kept` is still to be read, or until `deadline`.
    void await(const std::vector<std::size_t>& kept,
               std::chrono::steady_clock::time_point deadline);
    // The rows read since the last call.
    std::vector<Row> take();
    // Drops every ask and every row not yet taken: the store is about to be cleared, and what is
    // read from here on belongs to the messages that come after.
    void forget();

    // A message's row, or why it cannot be read.
    static std::string row_of(const MessageStore& store, std::size_t kept);
    // The same, when it can be had without waiting for the disk and without reading a large
    // payload whole; none otherwise.
    static std::optional<std::string> row_at_once(const MessageStore& store, std::size_t kept);

  private:
    void read_rows();
    bool waiting_for(const std::vector<std::size_t>& kept) const;

    const MessageStore& store_;
    std::function<void()> ready_;
    mutable std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable progress_;
    // Asks, newest at the front; an entry counts only while its stamp is the kept message's
    // latest, so that asking again moves a row to the front without searching the queue.
    std::deque<std::pair<std::size_t, std::uint64_t>> queue_;
    std::unordered_map<std::size_t, std::uint64_t> latest_ask_;
    std::uint64_t stamp_ = 0;
    std::optional<std::size_t> reading_;
    std::vector<Row> read_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pelworth
