#include "core/output/echo_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/common/reused_buffer.h"
#include "core/common/thread_name.h"

namespace pelworth {

namespace {

// Gives up on an output that fails (a closed pipe, a size limit): there is nobody to tell.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Shared with the writing thread, which may outlive the writer when the output never moves.
struct EchoWriter::Shared {
    Shared(int fd, std::size_t capacity)
        : fd(fd), capacity(capacity), batch_bytes(std::min(BATCH_BYTES, capacity / 2)) {}

    void run() {
        name_this_thread("echo-writer");
        std::unique_lock lock(mutex);
        for (;;) {
            awaiting = Awaiting::work;
            queued.wait(lock, [this] { return has_work() || stopping; });
            // Under a flood, a moment's wait lets one write carry many blocks.
            awaiting = Awaiting::batch;
            queued.wait_for(lock, GATHER_TIME, [this] {
                return pending.size() >= batch_bytes || hurrying > 0 || stopping;
            });
            awaiting = Awaiting::nothing;
            if (!has_work()) return;
            // The two buffers trade places, so that under a flood the appends on the dispatch
            // thread find room already there rather than growing a fresh string every batch.
            outgoing.swap(pending);
            if (dropped_blocks > 0 || dropped_lines > 0) {
                outgoing.insert(0, dropped_note());
                dropped_blocks = 0;
                dropped_lines = 0;
            }
            writing = true;
            lock.unlock();
            write_all(fd, outgoing);
            emptied_for_reuse(outgoing, KEPT_CAPACITY);
            lock.lock();
            writing = false;
            written.notify_all();
        }
    }

    bool has_work() const { return !pending.empty() || dropped_blocks > 0 || dropped_lines > 0; }

    std::string dropped_note() const {
        std::string what;
        if (dropped_blocks > 0) what = std::to_string(dropped_blocks) + " echo blocks";
        if (dropped_blocks > 0 && dropped_lines > 0) what += " and ";
        if (dropped_lines > 0) what += std::to_string(dropped_lines) + " other lines";
        return "[" + what + " dropped while standard output was not read]\n";
    }

    // Everything waits in one bounded buffer; what does not fit is counted instead.
    void take(std::string_view text, std::size_t& dropped) {
        if (!pending.empty() && pending.size() + text.size() > capacity) {
            ++dropped;
            return;
        }
        pending.append(text);
        notify();
    }

    // Wakes the writing thread only when it waits for what has just come.
    void notify() {
        if (awaiting == Awaiting::work ||
            (awaiting == Awaiting::batch && pending.size() >= batch_bytes))
            queued.notify_one();
    }

    // A sleep and a wake of the thread cost more than writing many blocks, so under a flood it
    // wakes seldom; a lone block still appears within GATHER_TIME, and at once when flushed.
    static constexpr std::size_t BATCH_BYTES = 256 * 1024;
    static constexpr auto GATHER_TIME = std::chrono::milliseconds(10);
    // A buffer grown larger, by output that stood still, is let go once written.
    static constexpr std::size_t KEPT_CAPACITY = 1024 * 1024;
    enum class Awaiting { nothing, work, batch };

    const int fd;
    const std::size_t capacity;
    // A small buffer is written half full, before it drops blocks.
    const std::size_t batch_bytes;
    int hurrying = 0;  // callers of flush waiting
    Awaiting awaiting = Awaiting::nothing;
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable written;
    std::string pending;
    std::string outgoing;  // what the thread writes, outside the lock
    std::size_t dropped_blocks = 0;
    std::size_t dropped_lines = 0;
    bool writing = false;
    bool stopping = false;
};

EchoWriter::EchoWriter(int fd, std::size_t capacity)
    : shared_(std::make_shared<Shared>(fd, capacity)) {
    std::thread([shared = shared_] { shared->run(); }).detach();
}

EchoWriter::~EchoWriter() {
    flush(std::chrono::seconds(1));
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queued.notify_all();
}

void EchoWriter::echo(std::string_view text) {
    std::lock_guard lock(shared_->mutex);
    shared_->take(text, shared_->dropped_blocks);
}

void EchoWriter::write(std::string_view text) {
    std::lock_guard lock(shared_->mutex);
    shared_->take(text, shared_->dropped_lines);
}

bool EchoWriter::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    ++shared_->hurrying;
    shared_->queued.notify_one();
    const bool done = shared_->written.wait_for(
        lock, timeout, [this] { return !shared_->has_work() && !shared_->writing; });
    --shared_->hurrying;
    return done;
}

}  // namespace pelworth
