#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "received_message.h"

namespace pelworth {

// Every kept message of a run, oldest first. The payload bytes go to an append-only file that is
// unlinked from the start, so it is gone when the program ends however it ends; memory holds 16
// bytes a message and each distinct topic once. Ids are not stored: each is a keyed permutation
// of the message's arrival number, so they are unique within a run and unguessable.
// Safe to use from several threads: the network thread appends while the GUI thread reads.
class MessageStore {
  public:
    // The file lives in `directory`, made if need be; when that fails, in the temporary folder.
    explicit MessageStore(const std::filesystem::path& directory = default_directory());
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // Keeps one message. False once the file cannot grow (disk full, file size limit): the
    // store then keeps what it has and takes nothing more until it is cleared.
    bool append(std::string_view topic, std::string_view payload, bool malformed);
    std::size_t size() const;
    ReceivedMessage read(std::size_t index) const;
    std::size_t payload_size(std::size_t index) const;
    MessageId id(std::size_t index) const;
    // Forgets every message and gives the file's space back; the ids go on from where they were.
    void clear();
    // Why the file stopped growing, while it is full.
    std::string full_reason() const;

    // The user's cache folder for this program.
    static std::filesystem::path default_directory();

  private:
    // Offset of the payload in the file (the next entry's offset ends it), the malformed flag
    // in the top bit; interned topic; milliseconds since the store began.
    struct Entry {
        std::uint64_t offset_and_flag;
        std::uint32_t topic;
        std::uint32_t arrival_ms;
    };
    static constexpr std::size_t CHUNK_ENTRIES = 1 << 16;
    using Chunk = std::array<Entry, CHUNK_ENTRIES>;

    const Entry& entry(std::size_t index) const;
    std::uint64_t end_of(std::size_t index) const;
    std::uint32_t intern(std::string_view topic);
    // Writes the buffer out; what the file does not take stays in the buffer, readable.
    bool flush();
    void read_bytes(std::uint64_t offset, std::size_t length, char* out) const;

    mutable std::mutex lock_;
    int file_ = -1;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
    std::deque<std::string> topics_;  // the map's keys point into it, so it never moves them
    std::unordered_map<std::string_view, std::uint32_t> topic_ids_;
    // Appends wait here so that a flood costs one write call per buffer, not one per message.
    std::string buffer_;
    std::uint64_t written_ = 0;
    std::string full_reason_;
    std::uint64_t first_arrival_number_ = 0;
    std::array<std::uint64_t, 4> id_key_{};
    std::chrono::system_clock::time_point began_;
};

}  // namespace pelworth
