#include "core/store/message_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/common/error.h"

namespace pelworth {

namespace {

namespace fs = std::filesystem;

// An entry's offset word: the offset in the low bits, what the message was in the top ones.
constexpr std::uint64_t MALFORMED_FLAG = 1ull << 63;
constexpr std::uint64_t RETAIN_FLAG = 1ull << 62;
constexpr int QOS_SHIFT = 60;
constexpr std::uint64_t PROPERTIES_FLAG = 1ull << 59;
constexpr std::uint64_t OFFSET_MASK = PROPERTIES_FLAG - 1;
// Properties are kept in memory, and only up to this much of them; later ones are not shown.
constexpr std::size_t MOST_PROPERTIES_BYTES = 64 * 1024 * 1024;

std::uint64_t flags_of(bool malformed, Delivery delivery, bool properties) {
    return (malformed ? MALFORMED_FLAG : 0) | (delivery.retain ? RETAIN_FLAG : 0) |
           (static_cast<std::uint64_t>(delivery.qos & 3) << QOS_SHIFT) |
           (properties ? PROPERTIES_FLAG : 0);
}
// A flood fills this before one write call; reads of what is still here come from memory.
constexpr std::size_t BUFFER_BYTES = 256 * 1024;
// Index entries that a scan looks through per hold of the lock: a few hundred kilobytes of
// payloads, which stay in the core's cache between their read and the search that reads them.
constexpr std::size_t SCAN_SLICE = 1024;
// The list counts its rows in an int.
constexpr std::size_t MOST_MESSAGES = INT_MAX;

int open_unlinked(const fs::path& directory) {
    std::error_code ignored;
    fs::create_directories(directory, ignored);
    const int file = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file >= 0) return file;
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string name = (directory / "messages-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// A file as `open_unlinked` makes it, in `directory` or else in the temporary folder; -1 when
// neither takes one, with `error` saying why the first could not.
int open_unlinked_somewhere(const fs::path& directory, int& error) {
    const int file = open_unlinked(directory);
    error = errno;
    std::error_code no_temporary_folder;
    const fs::path temporary = fs::temp_directory_path(no_temporary_folder);
    if (file >= 0 || no_temporary_folder) return file;
    return open_unlinked(temporary);
}

// The index's file beside the payloads'; none leaves it in anonymous memory.
int open_index(const fs::path& directory) {
    int ignored = 0;
    return open_unlinked_somewhere(directory, ignored);
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A bijection on 64 bits under the key: four Feistel rounds.
std::uint64_t permute(std::uint64_t number, const std::array<std::uint64_t, 4>& key) {
    std::uint32_t left = static_cast<std::uint32_t>(number >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(number);
    for (std::uint64_t round_key : key) {
        const std::uint32_t next = left ^ static_cast<std::uint32_t>(mix(right ^ round_key));
        left = right;
        right = next;
    }
    return (static_cast<std::uint64_t>(left) << 32) | right;
}

}  // namespace

MessageStore::MessageStore(const fs::path& directory)
    : chunks_(open_index(directory), sizeof(Chunk)), began_(std::chrono::system_clock::now()) {
    std::random_device device;
    for (std::uint64_t& part : id_key_)
        part = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    // No usable temporary folder either (TMPDIR naming one that is missing) leaves the store full
    // from the start, as a full disk would: echo and log go on.
    int error = 0;
    file_ = open_unlinked_somewhere(directory, error);
    if (file_ < 0)
        full_reason_ = "cannot make a file in " + directory.string() + ": " + std::strerror(error);
}

MessageStore::~MessageStore() {
    if (file_ >= 0) ::close(file_);
}

fs::path MessageStore::default_directory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "pelworth";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "pelworth";
    std::error_code no_temporary_folder;
    return fs::temp_directory_path(no_temporary_folder);
}

bool MessageStore::append(std::string_view topic, std::string_view payload, bool malformed,
                          Delivery delivery, std::string_view properties,
                          std::optional<std::chrono::system_clock::time_point> arrival) {
    // Not value_or, which would read the clock for every message that brings its arrival.
    const auto at = arrival ? *arrival : std::chrono::system_clock::now();
    // A payload as large as the buffer goes to the file on its own, outside the store lock:
    // copied into the buffer under the lock, 50 MB held every reader, the window's among them,
    // for a tenth of a second.
    std::unique_lock writing(flush_lock_, std::defer_lock);
    std::optional<std::uint64_t> written_at;
    if (payload.size() >= BUFFER_BYTES) {
        writing.lock();
        write_buffer();
        written_at = write_alone(payload);
    }
    {
        std::lock_guard lock(lock_);
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(at - began_).count();
        const bool with_properties =
            !properties.empty() && properties_bytes_ + properties.size() <= MOST_PROPERTIES_BYTES;
        if (!keep(topic, flags_of(malformed, delivery, with_properties), since)) return false;
        if (written_at && *written_at == written_ && flushing_.empty() && buffer_.empty())
            written_ += payload.size();
        else
            buffer_.append(payload);
        if (with_properties) {
            properties_.emplace(size_ - 1, properties);
            properties_bytes_ += properties.size();
        }
        if (buffer_.size() < BUFFER_BYTES) return true;
    }
    // A message that the file does not take stays readable in memory: it is kept all the same,
    // and the store is full from now on.
    if (writing.owns_lock())
        write_buffer();
    else
        flush();
    return true;
}

bool MessageStore::keep(std::string_view topic, std::uint64_t flags, long long since) {
    if (!full_reason_.empty()) return false;
    if (size_ == MOST_MESSAGES) {
        full_reason_ = "it holds the most messages a list can show";
        return false;
    }
    if (size_ % CHUNK_ENTRIES == 0) {
        std::string failure;
        if (chunks_.add(failure) == nullptr) {
            full_reason_ = "no memory for its index: " + failure;
            return false;
        }
    }
    // A wall clock set back must not make arrivals run backwards.
    last_arrival_ms_ = std::max(
        last_arrival_ms_, static_cast<std::uint32_t>(std::clamp<long long>(since, 0, UINT32_MAX)));
    chunk(size_)[size_ % CHUNK_ENTRIES] = Entry{
        (written_ + flushing_.size() + buffer_.size()) | flags, intern(topic), last_arrival_ms_};
    ++size_;
    return true;
}

void MessageStore::flush() {
    std::unique_lock writing(flush_lock_, std::try_to_lock);
    if (writing.owns_lock()) write_buffer();
}

void MessageStore::write_buffer() {
    // The write runs outside the store lock, so that a disk that holds the writer up (dirty page
    // throttling) never holds up the reader on the GUI thread; it reads these bytes from memory
    // until they are in the file.
    std::uint64_t at = 0;
    {
        std::lock_guard lock(lock_);
        if (buffer_.empty()) return;
        flushing_.swap(buffer_);
        at = written_;
    }
    std::string failure;
    const std::size_t done = write_at(flushing_, at, failure);
    std::lock_guard lock(lock_);
    written_ += done;
    if (!failure.empty()) {
        full_reason_ = failure;
        buffer_.insert(0, flushing_, done);
    }
    flushing_.clear();
    // One huge payload must not leave its size behind.
    if (flushing_.capacity() > 2 * BUFFER_BYTES) flushing_.shrink_to_fit();
}

std::optional<std::uint64_t> MessageStore::write_alone(std::string_view payload) {
    std::uint64_t at = 0;
    {
        std::lock_guard lock(lock_);
        // What the file did not take waits in memory, and the payload after it.
        if (!full_reason_.empty() || !buffer_.empty() || file_ < 0) return std::nullopt;
        at = written_;
    }
    // A payload that the file does not take goes the way of the buffer, whose write finds the
    // same failure and keeps what is left in memory.
    std::string failure;
    if (write_at(payload, at, failure) == payload.size()) return at;
    return std::nullopt;
}

std::size_t MessageStore::write_at(std::string_view bytes, std::uint64_t at,
                                   std::string& failure) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(file_, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(at + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            failure = wrote < 0 ? std::strerror(errno) : "the file takes no more";
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return done;
}

std::size_t MessageStore::size() const {
    std::lock_guard lock(lock_);
    return size_;
}

ReceivedMessage MessageStore::read(std::size_t index, std::size_t most_bytes) const {
    ReceivedMessage message;
    message.id = id(index);
    std::shared_lock reading(file_lock_);
    fetch_entries(index, index + 2);
    const std::uint64_t offset = describe(index, most_bytes, message);
    std::size_t from_file = 0;
    {
        std::lock_guard lock(lock_);
        from_file = copy_from_memory(offset, message.payload.size(), message.payload.data());
    }
    read_file(offset, from_file, message.payload.data());
    return message;
}

std::optional<ReceivedMessage> MessageStore::read_at_once(std::size_t index,
                                                          std::size_t most_bytes) const {
    ReceivedMessage message;
    message.id = id(index);
    std::shared_lock reading(file_lock_);
    const std::vector<const volatile Entry*> pages = entry_pages(index, index + 2);
    if (pages.empty()) return std::nullopt;
    for (const volatile Entry* page : pages)
        if (!resident(const_cast<const Entry*>(page))) return std::nullopt;
    const std::uint64_t offset = describe(index, most_bytes, message);
    std::size_t from_file = 0;
    {
        std::lock_guard lock(lock_);
        from_file = copy_from_memory(offset, message.payload.size(), message.payload.data());
    }
    if (from_file > 0 && !read_cached_file(offset, from_file, message.payload.data()))
        return std::nullopt;
    return message;
}

std::uint64_t MessageStore::describe(std::size_t index, std::size_t most_bytes,
                                     ReceivedMessage& message) const {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    {
        std::lock_guard lock(lock_);
        const Entry& kept = entry(index);
        offset = kept.offset_and_flag & OFFSET_MASK;
        length = std::min<std::uint64_t>(end_of(index) - offset, most_bytes);
        message.topic = topics_[kept.topic];
        message.malformed = (kept.offset_and_flag & MALFORMED_FLAG) != 0;
        message.delivery =
            Delivery{.qos = static_cast<int>((kept.offset_and_flag >> QOS_SHIFT) & 3),
                     .retain = (kept.offset_and_flag & RETAIN_FLAG) != 0};
        if ((kept.offset_and_flag & PROPERTIES_FLAG) != 0)
            message.properties = properties_.at(index);
        message.arrival = began_ + std::chrono::milliseconds(kept.arrival_ms);
    }
    // Outside the lock: making room for 50 MB held the appends and every other reader.
    message.payload.resize(length);
    return offset;
}

std::size_t MessageStore::payload_size(std::size_t index) const {
    std::lock_guard lock(lock_);
    return end_of(index) - (entry(index).offset_and_flag & OFFSET_MASK);
}

MessageId MessageStore::id(std::size_t index) const {
    std::uint64_t number;
    {
        std::lock_guard lock(lock_);
        number = first_arrival_number_ + index;
    }
    // The 64 permuted bits fill the UUID's free bits around its version and variant, so that
    // no two numbers share an id; the rest is keyed noise.
    const std::uint64_t permuted = permute(number, id_key_);
    const std::uint64_t high_part = permuted >> 4;
    MessageId id;
    id.high = ((high_part >> 12) << 16) | 0x4000ull | (high_part & 0xFFF);
    id.low = (0x2ull << 62) | ((permuted & 0xF) << 58) |
             (mix(permuted ^ id_key_[0]) & ((1ull << 58) - 1));
    return id;
}

std::size_t MessageStore::scan(std::string_view topic, std::size_t first, const Visit& visit,
                               const std::atomic<bool>& cancelled) const {
    return read_slices(
        first, std::numeric_limits<std::size_t>::max(), topic,
        [&visit](const Slice& slice, std::chrono::system_clock::time_point began,
                 const std::vector<std::uint32_t>& arrival_ms) {
            for (std::size_t i = 0; i < slice.messages.size(); ++i)
                visit(began + std::chrono::milliseconds(arrival_ms[i]),
                      slice.bytes.substr(slice.messages[i].at, slice.messages[i].length));
        },
        cancelled);
}

std::size_t MessageStore::visit_slices(std::size_t first, std::size_t last, const VisitSlice& visit,
                                       const std::atomic<bool>& cancelled) const {
    return read_slices(
        first, last, std::nullopt,
        [&visit](const Slice& slice, std::chrono::system_clock::time_point,
                 const std::vector<std::uint32_t>&) { visit(slice); },
        cancelled);
}

std::size_t MessageStore::read_slices(std::size_t first, std::size_t last,
                                      std::optional<std::string_view> topic, const TakeSlice& take,
                                      const std::atomic<bool>& cancelled) const {
    // Neighbouring payloads, read in one piece. Only the wanted messages' bytes are read: a plot
    // of a small topic between huge messages of another reads its small payloads alone.
    struct Piece {
        std::uint64_t offset;
        std::size_t length;
        std::size_t at;  // in `bytes`
        std::size_t from_file = 0;
    };
    // Topics point into `topics_`, which keeps them until a clear.
    std::vector<Slice::Message> found;
    std::vector<std::uint32_t> arrival_ms;
    std::vector<Piece> pieces;
    std::string bytes;
    std::uint64_t numbered_from = 0;
    std::chrono::system_clock::time_point began;
    {
        std::lock_guard lock(lock_);
        last = std::min(last, size_);
        numbered_from = first_arrival_number_;
        began = began_;
    }
    std::size_t next = first;
    while (next < last && !cancelled) {
        found.clear();
        arrival_ms.clear();
        pieces.clear();
        // Held through the visit, so that no clear forgets the topics meanwhile.
        std::shared_lock reading(file_lock_);
        fetch_entries(next, std::min(last, next + SCAN_SLICE) + 1);
        {
            std::lock_guard lock(lock_);
            // Cleared since the reading began: what it would read is gone.
            if (first_arrival_number_ != numbered_from) return next;
            const std::size_t end = std::min(last, next + SCAN_SLICE);
            std::optional<std::uint32_t> wanted;
            if (topic) {
                const auto known = topic_ids_.find(*topic);
                if (known == topic_ids_.end()) return last;
                wanted = known->second;
            }
            std::size_t total = 0;
            for (; next < end; ++next) {
                const Entry& kept = entry(next);
                if (wanted && kept.topic != *wanted) continue;
                const std::uint64_t offset = kept.offset_and_flag & OFFSET_MASK;
                const std::size_t length = end_of(next) - offset;
                if (pieces.empty() || pieces.back().offset + pieces.back().length != offset)
                    pieces.push_back({offset, 0, total});
                pieces.back().length += length;
                found.push_back({next, kept.topic, topics_[kept.topic], total, length});
                arrival_ms.push_back(kept.arrival_ms);
                total += length;
            }
            if (found.empty()) continue;
        }
        // Room is made outside the lock, which a clear cannot take meanwhile: `file_lock_` is
        // held.
        bytes.resize(found.back().at + found.back().length);
        {
            std::lock_guard lock(lock_);
            for (Piece& piece : pieces)
                piece.from_file = copy_from_memory(piece.offset, piece.length, &bytes[piece.at]);
        }
        for (const Piece& piece : pieces)
            read_file(piece.offset, piece.from_file, &bytes[piece.at]);
        take(Slice{bytes, found}, began, arrival_ms);
    }
    return next;
}

std::optional<std::size_t> MessageStore::previous_on_topic(std::size_t index) const {
    std::lock_guard lock(lock_);
    if (index >= size_) return std::nullopt;
    const std::uint32_t topic = entry(index).topic;
    // A walk back over millions of entries takes milliseconds while the index pages are in
    // memory, as they are for the row the user has just picked.
    for (std::size_t earlier = index; earlier-- > 0;)
        if (entry(earlier).topic == topic) return earlier;
    return std::nullopt;
}

void MessageStore::clear(std::optional<std::chrono::system_clock::time_point> beginning) {
    // Reads of the file and a write on their way end first: they use where the old messages were.
    std::lock_guard file(file_lock_);
    std::lock_guard writing(flush_lock_);
    {
        std::lock_guard lock(lock_);
        first_arrival_number_ += size_;
        size_ = 0;
        chunks_.clear();
        properties_.clear();
        properties_bytes_ = 0;
        topic_ids_.clear();
        topics_.clear();
        buffer_ = std::string();
        written_ = 0;
        // Arrivals count from the beginning given, or from now.
        began_ = beginning.value_or(std::chrono::system_clock::now());
        last_arrival_ms_ = 0;
        if (file_ < 0) return;
        // A full disk may have room again after the user made some.
        full_reason_.clear();
    }
    if (::ftruncate(file_, 0) == 0) return;
    const int error = errno;
    std::lock_guard lock(lock_);
    full_reason_ = std::strerror(error);
}

std::string MessageStore::full_reason() const {
    std::lock_guard lock(lock_);
    return full_reason_;
}

std::vector<const volatile MessageStore::Entry*> MessageStore::entry_pages(std::size_t first,
                                                                           std::size_t end) const {
    std::vector<const volatile Entry*> pages;
    std::lock_guard lock(lock_);
    end = std::min(end, size_);
    for (std::size_t index = first; index < end; index += ENTRIES_PER_PAGE)
        pages.push_back(&entry(index));
    // The last entry, unless the page of the one before already holds it.
    const auto page_of = [](const volatile Entry* at) {
        return reinterpret_cast<std::uintptr_t>(at) / (ENTRIES_PER_PAGE * sizeof(Entry));
    };
    if (end > first && page_of(&entry(end - 1)) != page_of(pages.back()))
        pages.push_back(&entry(end - 1));
    return pages;
}

void MessageStore::fetch_entries(std::size_t first, std::size_t end) const {
    for (const volatile Entry* page : entry_pages(first, end)) static_cast<void>(page->arrival_ms);
}

bool MessageStore::resident(const void* address) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    unsigned char in_memory = 0;
    return mincore(reinterpret_cast<void*>(start), page, &in_memory) == 0 && (in_memory & 1) != 0;
}

bool MessageStore::read_cached_file(std::uint64_t offset, std::size_t length, char* out) const {
    while (length > 0) {
        iovec piece{out, length};
        const ssize_t got = ::preadv2(file_, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (got < 0 && errno == EINTR) continue;
        // Not in the page cache (or no way to tell): the caller reads it where waiting is fine.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

const MessageStore::Entry& MessageStore::entry(std::size_t index) const {
    if (index >= size_) throw Error("no kept message " + std::to_string(index));
    return chunk(index)[index % CHUNK_ENTRIES];
}

MessageStore::Chunk& MessageStore::chunk(std::size_t index) const {
    return *static_cast<Chunk*>(chunks_.block(index / CHUNK_ENTRIES));
}

std::uint64_t MessageStore::end_of(std::size_t index) const {
    return index + 1 < size_ ? entry(index + 1).offset_and_flag & OFFSET_MASK
                             : written_ + flushing_.size() + buffer_.size();
}

std::uint32_t MessageStore::intern(std::string_view topic) {
    if (const auto known = topic_ids_.find(topic); known != topic_ids_.end()) return known->second;
    const auto id = static_cast<std::uint32_t>(topics_.size());
    topic_ids_.emplace(topics_.emplace_back(topic), id);
    return id;
}

std::size_t MessageStore::copy_from_memory(std::uint64_t offset, std::size_t length,
                                           char* out) const {
    const std::size_t from_file =
        offset < written_ ? std::min<std::uint64_t>(length, written_ - offset) : 0;
    out += from_file;
    offset += from_file;
    length -= from_file;
    for (const std::string* memory : {&flushing_, &buffer_}) {
        const std::uint64_t start = written_ + (memory == &buffer_ ? flushing_.size() : 0);
        if (length == 0 || offset >= start + memory->size()) continue;
        const std::size_t part = std::min<std::uint64_t>(length, start + memory->size() - offset);
        std::memcpy(out, memory->data() + (offset - start), part);
        out += part;
        offset += part;
        length -= part;
    }
    return from_file;
}

void MessageStore::read_file(std::uint64_t offset, std::size_t length, char* out) const {
    while (length > 0) {
        const ssize_t got = ::pread(file_, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            throw Error(std::string("cannot read the message store: ") +
                        (got < 0 ? std::strerror(errno) : "it ends early"));
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
}

}  // namespace pelworth
