#include "core/monitor/row_reader.h"

#include <algorithm>
#include <utility>

#include "core/error.h"

namespace pelworth {

namespace {

// A row needs only the date, which leads most payloads: the first few kilobytes are read, and the
// whole payload only when the date lies beyond them.
constexpr std::size_t ROW_HEAD_BYTES = 4096;
// About two screens, read between two looks at the queue.
constexpr std::size_t ROWS_AT_ONCE = 64;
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
        return latest_ask_.contains(row) ||
               std::find(reading_.begin(), reading_.end(), row) != reading_.end();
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

void RowReader::read_rows() {
    std::unique_lock lock(lock_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        while (!queue_.empty() && reading_.size() < ROWS_AT_ONCE) {
            const auto [row, stamp] = queue_.front();
            queue_.pop_front();
            if (const auto latest = latest_ask_.find(row);
                latest != latest_ask_.end() && latest->second == stamp) {
                latest_ask_.erase(latest);
                reading_.push_back(row);
            }
        }
        if (reading_.empty()) continue;
        const std::uint64_t generation = generation_;
        lock.unlock();
        std::vector<Row> rows;
        rows.reserve(reading_.size());
        for (const std::size_t row : reading_) rows.push_back({row, row_of(store_, row)});
        lock.lock();
        reading_.clear();
        progress_.notify_all();
        // Rows of messages forgotten meanwhile are not handed over.
        if (generation != generation_) continue;
        const bool first = read_.empty();
        read_.insert(read_.end(), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
        if (first) {
            lock.unlock();
            ready_();
            lock.lock();
        }
    }
}

}  // namespace pelworth
