#include "core/monitor/row_reader.h"

#include <algorithm>
#include <utility>

#include "core/common/error.h"
#include "core/common/thread_name.h"

namespace pelworth {

namespace {

// A row needs only the date, which leads most payloads: the first few kilobytes are read, and the
// whole payload only when the date lies beyond them.
constexpr std::size_t ROW_HEAD_BYTES = 4096;
// A payload whose date lies beyond the first few kilobytes is parsed whole on the caller's
// thread only up to this size.
constexpr std::size_t AT_ONCE_BYTES = 64 * 1024;
// Far more than any screen shows: older asks are rows long scrolled past.
constexpr std::size_t MOST_ASKS = 4096;

}  // namespace

RowReader::RowReader(const MessageStore& store, std::function<void()> ready)
    : store_(store), ready_(std::move(ready)), thread_([this] { read_rows(); }) {}

RowReader::~RowReader() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

std::string RowReader::row_of(const MessageStore& store, std::size_t kept) {
    try {
        try {
            return store.read(kept, ROW_HEAD_BYTES).row();
        } catch (const PayloadError&) {
            return store.read(kept).row();
        }
    } catch (const Error& e) {
        return e.what();
    }
}

std::optional<std::string> RowReader::row_at_once(const MessageStore& store, std::size_t kept) {
    try {
        const std::optional<ReceivedMessage> head = store.read_at_once(kept, ROW_HEAD_BYTES);
        if (!head) return std::nullopt;
        try {
            return head->row();
        } catch (const PayloadError&) {
        }
        if (store.payload_size(kept) > AT_ONCE_BYTES) return std::nullopt;
        const std::optional<ReceivedMessage> whole = store.read_at_once(kept);
        if (!whole) return std::nullopt;
        return whole->row();
    } catch (const Error& e) {
        return e.what();
    }
}

void RowReader::ask(const std::vector<std::size_t>& kept) {
    if (kept.empty()) return;
    {
        std::lock_guard lock(lock_);
        // Pushed in reverse, so that the rows are read in the order asked.
        for (auto row = kept.rbegin(); row != kept.rend(); ++row) {
            queue_.emplace_front(*row, ++stamp_);
            latest_ask_[*row] = stamp_;
        }
        while (queue_.size() > MOST_ASKS) {
            const auto [row, stamp] = queue_.back();
            queue_.pop_back();
            if (const auto latest = latest_ask_.find(row);
                latest != latest_ask_.end() && latest->second == stamp)
                latest_ask_.erase(latest);
        }
    }
    work_.notify_one();
}

bool RowReader::waiting_for(const std::vector<std::size_t>& kept) const {
    return std::any_of(kept.begin(), kept.end(), [this](std::size_t row) {
        return latest_ask_.contains(row) || reading_ == row;
    });
}

void RowReader::await(const std::vector<std::size_t>& kept,
                      std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    progress_.wait_until(lock, deadline, [&] { return !waiting_for(kept); });
}

std::vector<RowReader::Row> RowReader::take() {
    std::lock_guard lock(lock_);
    return std::exchange(read_, {});
}

void RowReader::forget() {
    std::lock_guard lock(lock_);
    ++generation_;
    queue_.clear();
    latest_ask_.clear();
    read_.clear();
}

// One row at a time, so that the newest asks come first even while older ones are read, and a
// stop or a clear waits for one row at most.
void RowReader::read_rows() {
    name_this_thread("row-reader");
    std::unique_lock lock(lock_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const auto [row, stamp] = queue_.front();
        queue_.pop_front();
        const auto latest = latest_ask_.find(row);
        if (latest == latest_ask_.end() || latest->second != stamp) continue;
        latest_ask_.erase(latest);
        reading_ = row;
        const std::uint64_t generation = generation_;
        lock.unlock();
        std::string text = row_of(store_, row);
        lock.lock();
        reading_.reset();
        // Rows of messages forgotten meanwhile are not handed over.
        if (generation == generation_) {
            // Asked again while it was read: this text serves that ask too.
            latest_ask_.erase(row);
            const bool first = read_.empty();
            read_.push_back({row, std::move(text)});
            if (first) {
                lock.unlock();
                ready_();
                lock.lock();
            }
        }
        progress_.notify_all();
    }
}

}  // namespace pelworth
