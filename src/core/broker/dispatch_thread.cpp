/*
 * Pushers fill a queue under one lock, and a single worker takes the whole queue by swapping
 * vectors, then calls the dispatch with the lock released. New messages can therefore queue up
 * while a batch is being delivered. Two running totals, messages pushed and messages delivered,
 * let a caller wait for everything queued before its call.
 */
#include "core/broker/dispatch_thread.h"

#include "core/common/reused_buffer.h"
#include "core/common/thread_name.h"

namespace pelworth {

DispatchThread::DispatchThread(MessageDispatch& dispatch)
    : dispatch_(dispatch), thread_([this] { run(); }) {}

DispatchThread::~DispatchThread() {
    {
        std::lock_guard lock(lock_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void DispatchThread::push(std::string_view topic, std::string_view payload, Delivery delivery,
                          std::optional<MessageProperties> properties) {
    const auto arrival = std::chrono::system_clock::now();
    std::unique_lock lock(lock_);
    if (!has_room()) {
        // The thread may be gathering a batch: a full queue is as good as a full batch.
        wake_.notify_one();
        delivered_.wait(lock, [this] { return has_room(); });
    }
    // Grows only when no spare entry is left; otherwise an earlier message's entry is overwritten.
    if (waiting_count_ == waiting_.size()) waiting_.emplace_back();
    Entry& entry = waiting_[waiting_count_++];
    entry.topic.assign(topic);
    entry.payload.assign(payload);
    entry.delivery = delivery;
    entry.properties = std::move(properties);
    entry.arrival = arrival;
    waiting_bytes_ += topic.size() + payload.size();
    ++pushed_;
    // The second to the 255th message wake nobody, since the worker is already gathering or busy.
    if (waiting_count_ == 1 || waiting_count_ == BATCH) wake_.notify_one();
}

// One message always fits, however large.
bool DispatchThread::has_room() const {
    // The size of the new message is not counted, so one arriving just under the byte limit may
    // overshoot it.
    return waiting_count_ == 0 ||
           (waiting_count_ < MOST_WAITING && waiting_bytes_ < MOST_WAITING_BYTES);
}

void DispatchThread::deliver_all() {
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock lock(lock_);
    const std::uint64_t pushed = pushed_;
    ++hurrying_;
    wake_.notify_one();
    // With 10 pushed and 7 delivered, this waits for the total to reach 10; later pushes do not
    // extend the target.
    delivered_.wait(lock, [&] { return delivered_count_ >= pushed; });
    --hurrying_;
}

void DispatchThread::run() {
    name_this_thread("mqtt-dispatch");
    std::vector<Entry> batch;
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return waiting_count_ > 0 || ending_; });
        // Reached with an empty queue only when ending, so waiting messages are delivered first.
        if (waiting_count_ == 0) return;
        // In a flood a batch fills within the wait; a lone message waits no longer than this.
        wake_.wait_for(lock, GATHER_TIME, [this] {
            return waiting_count_ >= BATCH || !has_room() || ending_ || hurrying_ > 0;
        });
        // The emptied entries of the previous batch become the queue's spares.
        batch.swap(waiting_);
        const std::size_t count = waiting_count_;
        waiting_count_ = 0;
        waiting_bytes_ = 0;
        lock.unlock();
        delivered_.notify_all();
        for (std::size_t i = 0; i < count; ++i) {
            Entry& entry = batch[i];
            dispatch_.receive(entry.topic, entry.payload, entry.delivery,
                              std::move(entry.properties), entry.arrival);
            emptied_for_reuse(entry.topic);
            emptied_for_reuse(entry.payload);
            entry.properties.reset();
        }
        lock.lock();
        // Counted only after the whole batch, so deliver_all cannot return while a message is
        // still in the dispatch.
        delivered_count_ += count;
        delivered_.notify_all();
    }
}

}  // namespace pelworth
