#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/store/mapped_blocks.h"
#include "core/store/received_message.h"

namespace pelworth {

// Every kept message of a run, oldest first. The payload bytes go to an append-only file that is
// unlinked from the start, so it is gone when the program ends however it ends; the index (16
// bytes a message) goes to a second such file, mapped, so that the page cache holds it rather than
// the heap; memory holds each distinct topic once and the MQTT 5 properties of those that carry
// any (the first 64 MiB of them). Ids are not stored: each is a keyed permutation of the message's
// arrival number, so they are unique within a run and unguessable. Safe to use from several
// threads: the dispatch thread appends while the GUI thread reads.
class MessageStore {
  public:
    // The file lives in `directory`, made if need be; when that fails, in the temporary folder.
    explicit MessageStore(const std::filesystem::path& directory = default_directory());
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // Keeps one message, with its MQTT 5 properties as JSON text when it has any. False once the
    // file cannot grow (disk full, file size limit): the store then keeps what it has and takes
    // nothing more until it is cleared.
    // A message read back from a recording keeps its `arrival`; a live one arrives now.
    bool append(std::string_view topic, std::string_view payload, bool malformed,
                Delivery delivery = {}, std::string_view properties = {},
                std::optional<std::chrono::system_clock::time_point> arrival = std::nullopt);
    std::size_t size() const;
    // The message with its payload whole, or with no more than its first `most_bytes`.
    ReceivedMessage read(std::size_t index,
                         std::size_t most_bytes = std::numeric_limits<std::size_t>::max()) const;
    // The same, when reading it cannot wait for the disk: its index entries and its bytes are in
    // memory or the page cache. None otherwise.
    std::optional<ReceivedMessage> read_at_once(
        std::size_t index, std::size_t most_bytes = std::numeric_limits<std::size_t>::max()) const;
    std::size_t payload_size(std::size_t index) const;
    // The latest message before `index` on the same topic; none when there is none.
    std::optional<std::size_t> previous_on_topic(std::size_t index) const;
    MessageId id(std::size_t index) const;
    using Visit = std::function<void(std::chrono::system_clock::time_point arrival,
                                     std::string_view payload)>;
    // Visits, oldest first, the messages on `topic` from `first` up to the store's size when the
    // scan began (or until it is cleared, or `cancelled`), and returns where it stopped. Reads the
    // file in large pieces and holds the lock for one slice of the index at a time, so that a scan
    // of millions neither holds up the appends nor reads message by message.
    std::size_t scan(std::string_view topic, std::size_t first, const Visit& visit,
                     const std::atomic<bool>& cancelled) const;
    // Neighbouring kept messages, read in one piece: their payloads lie one after the other in
    // `bytes`, each at `at` for `length` bytes.
    struct Slice {
        struct Message {
            std::size_t index;
            std::uint32_t topic_number;  // the same for every message on the topic, until a clear
            std::string_view topic;
            std::size_t at;
            std::size_t length;
        };
        std::string_view bytes;
        const std::vector<Message>& messages;
    };
    using VisitSlice = std::function<void(const Slice& slice)>;
    // Visits, oldest first, every message from `first` up to `last` (no further than the size)
    // a slice at a time, until the store is cleared or `cancelled`, reading as `scan` does;
    // returns where it stopped. Several threads may visit at once.
    std::size_t visit_slices(std::size_t first, std::size_t last, const VisitSlice& visit,
                             const std::atomic<bool>& cancelled) const;
    // Forgets every message and gives the file's space back; the ids go on from where they were.
    // Arrivals from then on are counted from `beginning` (a recording's first message), or from
    // now.
    void clear(std::optional<std::chrono::system_clock::time_point> beginning = std::nullopt);
    // Why the file stopped growing, while it is full.
    std::string full_reason() const;

    // The user's cache folder for this program.
    static std::filesystem::path default_directory();

  private:
    // Offset of the payload in the file (the next entry's offset ends it) with the malformed and
    // retain flags, the QoS and whether it has properties in the top bits; interned topic;
    // milliseconds since the store began, never decreasing.
    struct Entry {
        std::uint64_t offset_and_flag;
        std::uint32_t topic;
        std::uint32_t arrival_ms;
    };
    static constexpr std::size_t CHUNK_ENTRIES = 1 << 16;
    using Chunk = std::array<Entry, CHUNK_ENTRIES>;
    static_assert(std::is_trivially_copyable_v<Entry>, "entries live in mapped file pages");
    // Each block of the index is mapped on its own, so its entries start at a page boundary; a
    // step of this many entries reaches every page of the smallest size.
    static constexpr std::size_t ENTRIES_PER_PAGE = 4096 / sizeof(Entry);

    // What `scan` and `visit_slices` share: the messages in [first, last) on `topic` (none: all),
    // a slice at a time, with their arrivals in milliseconds from `began`.
    using TakeSlice =
        std::function<void(const Slice& slice, std::chrono::system_clock::time_point began,
                           const std::vector<std::uint32_t>& arrival_ms)>;
    std::size_t read_slices(std::size_t first, std::size_t last,
                            std::optional<std::string_view> topic, const TakeSlice& take,
                            const std::atomic<bool>& cancelled) const;
    const Entry& entry(std::size_t index) const;
    // An entry in each page of the index that holds entries `first` to `end` (no further than
    // the size), so that they can be fetched outside `lock_`: the appends, and the GUI thread,
    // need not wait while the disk gives back index pages the system had dropped. Under a shared
    // `file_lock_`, which keeps the blocks mapped.
    std::vector<const volatile Entry*> entry_pages(std::size_t first, std::size_t end) const;
    void fetch_entries(std::size_t first, std::size_t end) const;
    static bool resident(const void* address);
    // Fills in all but the payload's bytes, for which it makes room, and returns the payload's
    // offset.
    std::uint64_t describe(std::size_t index, std::size_t most_bytes,
                           ReceivedMessage& message) const;
    // Reads bytes that are in the file if the page cache holds them all; false otherwise.
    bool read_cached_file(std::uint64_t offset, std::size_t length, char* out) const;
    // The block of the index that holds entry `index`. Under `lock_`.
    Chunk& chunk(std::size_t index) const;
    std::uint64_t end_of(std::size_t index) const;
    std::uint32_t intern(std::string_view topic);
    // Indexes a message whose payload comes next in the file. Under `lock_`.
    bool keep(std::string_view topic, std::uint64_t flags, long long since);
    // Writes the buffer out, unless a clear or another write holds `flush_lock_`; what the file
    // does not take stays in memory, readable.
    void flush();
    // The same, with `flush_lock_` held.
    void write_buffer();
    // Writes a payload to the end of the file while nothing waits in memory, and says where;
    // nothing when it cannot. With `flush_lock_` held.
    std::optional<std::uint64_t> write_alone(std::string_view payload);
    std::size_t write_at(std::string_view bytes, std::uint64_t at, std::string& failure) const;
    // Copies what of [offset, offset + length) is still in memory to its place in `out`, and
    // returns how many leading bytes are in the file. Under `lock_`.
    std::size_t copy_from_memory(std::uint64_t offset, std::size_t length, char* out) const;
    // Reads bytes that are in the file; outside `lock_`, so that a disk that must fetch them
    // holds up neither the appends nor the other readers.
    void read_file(std::uint64_t offset, std::size_t length, char* out) const;

    // Taken in this order. Readers of the file share `file_lock_`, which a clear takes alone
    // before it truncates; `flush_lock_` is held while the buffer is written out; `lock_` guards
    // the index, the topics and the memory buffers, and is never held across a file call.
    mutable std::shared_mutex file_lock_;
    std::mutex flush_lock_;
    mutable std::mutex lock_;
    int file_ = -1;
    // The index lives in a file of its own, mapped, so that memory does not grow with the rows.
    MappedBlocks chunks_;
    std::size_t size_ = 0;
    std::deque<std::string> topics_;  // the map's keys point into it, so it never moves them
    std::unordered_map<std::string_view, std::uint32_t> topic_ids_;
    // Few messages carry MQTT 5 properties: theirs are kept here, by index, up to a bound.
    std::unordered_map<std::size_t, std::string> properties_;
    std::size_t properties_bytes_ = 0;
    // Appends wait here so that a flood costs one write call per buffer, not one per message;
    // then the buffer becomes `flushing_` while it is written, so that reads find it meanwhile.
    std::string buffer_;
    std::string flushing_;
    std::uint64_t written_ = 0;
    std::string full_reason_;
    std::uint64_t first_arrival_number_ = 0;
    std::uint32_t last_arrival_ms_ = 0;
    std::array<std::uint64_t, 4> id_key_{};
    std::chrono::system_clock::time_point began_;
};

}  // namespace pelworth
