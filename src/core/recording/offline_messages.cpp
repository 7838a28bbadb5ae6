#include "core/recording/offline_messages.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/common/error.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr std::size_t BATCH_MESSAGES = 2048;
// Batches read ahead of the ones being made ready: memory stays bounded for any recording.
constexpr std::size_t MOST_WAITING_BATCHES = 4;
// Making a message ready (its compact text) costs far more than reading it: two threads share it.
constexpr int PREPARING_THREADS = 2;
// A text kept for the next batch keeps its storage up to this size; a larger one is let go, so
// that a huge message passing through holds no memory after it.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

void let_go_if_large(std::string& text) {
    if (text.capacity() > KEPT_CAPACITY) std::string().swap(text);
}

// What the dispatch would make of a recorded message, kept by a preparing thread from batch to
// batch so that its compact text reuses its storage.
struct Prepared {
    bool listed = false;  // false for one that the dispatch would leave out (not UTF-8, not JSON)
    std::string compact;
    std::optional<MessageProperties> properties;

    void make_from(const RecordedMessage& recorded) {
        listed = false;
        if (utf8::first_invalid_byte(recorded.payload)) return;
        try {
            // The monitor needs no document: it keeps the compact text and reads the date.
            compact_json_text(compact, recorded.payload, Encoding::valid_utf8, nullptr);
        } catch (const PayloadError&) {
            return;
        }
        properties = properties_of(recorded);
        listed = true;
    }
};

// Hands a message over as the dispatch would. Its texts are lent to the message for the call and
// taken back after, so that their storage serves the next batch.
void hand_over(RecordedMessage& recorded, Prepared& prepared, const MessageHandler& handler) {
    MqttMessage message(std::move(recorded.topic), std::move(prepared.compact));
    message.delivery = recorded.delivery;
    message.properties = std::move(prepared.properties);
    message.arrival =
        std::chrono::system_clock::time_point(std::chrono::microseconds(recorded.received_at_us));
    handler(message);
    recorded.topic = std::move(message.topic);
    prepared.compact = std::move(message.payload);
}

// Batches from the reading thread to the preparing ones, which hand them over strictly in the
// order read: each waits for its batch's turn. A batch handed over comes back to the reader,
// whose next batch reads into its storage: a message's texts made and dropped at each step took
// a quarter of the time, and more where threads freed what others had made.
class Pipeline {
  public:
    struct Batch {
        std::uint64_t number = 0;
        std::vector<RecordedMessage> messages;  // the first `count` are the batch's
        std::size_t count = 0;
    };

    // A batch to fill, in the storage of one handed over before where there is one.
    Batch spent_batch(std::uint64_t number) {
        Batch batch{.number = number, .messages = {}, .count = 0};
        std::lock_guard lock(lock_);
        if (spent_.empty()) {
            batch.messages.resize(BATCH_MESSAGES);
        } else {
            batch.messages = std::move(spent_.back());
            spent_.pop_back();
        }
        return batch;
    }
    void give_back(std::vector<RecordedMessage> messages) {
        for (RecordedMessage& message : messages) {
            let_go_if_large(message.topic);
            let_go_if_large(message.payload);
        }
        std::lock_guard lock(lock_);
        spent_.push_back(std::move(messages));
    }

    // False once the pipeline is stopped.
    bool push(Batch batch) {
        std::unique_lock lock(lock_);
        room_.wait(lock, [&] { return stopped_ || waiting_.size() < MOST_WAITING_BATCHES; });
        if (stopped_) return false;
        waiting_.push_back(std::move(batch));
        work_.notify_one();
        return true;
    }
    void finish_reading() {
        std::lock_guard lock(lock_);
        reading_done_ = true;
        work_.notify_all();
    }
    void stop() {
        std::lock_guard lock(lock_);
        stopped_ = true;
        work_.notify_all();
        room_.notify_all();
        turn_.notify_all();
    }
    std::optional<Batch> pop() {
        std::unique_lock lock(lock_);
        work_.wait(lock, [&] { return stopped_ || reading_done_ || !waiting_.empty(); });
        if (stopped_ || waiting_.empty()) return std::nullopt;
        Batch batch = std::move(waiting_.front());
        waiting_.pop_front();
        room_.notify_one();
        return batch;
    }
    // Runs `hand_over` when batch `number` has its turn; false once stopped.
    bool in_turn(std::uint64_t number, const std::function<void()>& hand_over) {
        {
            std::unique_lock lock(lock_);
            turn_.wait(lock, [&] { return stopped_ || next_ == number; });
            if (stopped_) return false;
        }
        hand_over();
        std::lock_guard lock(lock_);
        ++next_;
        turn_.notify_all();
        return true;
    }

  private:
    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::condition_variable turn_;
    std::deque<Batch> waiting_;
    std::vector<std::vector<RecordedMessage>> spent_;  // at most as many as are ever in flight
    std::uint64_t next_ = 0;
    bool reading_done_ = false;
    bool stopped_ = false;
};

}  // namespace

std::uint64_t deliver_recording(RecordingReader& recording, const MessageHandler& handler,
                                const std::atomic<bool>& cancelled,
                                const std::function<void(std::uint64_t read)>& progress) {
    Pipeline pipeline;
    std::atomic<std::uint64_t> delivered{0};
    const auto prepare = [&] {
        std::vector<Prepared> prepared(BATCH_MESSAGES);
        while (std::optional<Pipeline::Batch> batch = pipeline.pop()) {
            for (std::size_t i = 0; i < batch->count; ++i)
                prepared[i].make_from(batch->messages[i]);
            const bool handed = pipeline.in_turn(batch->number, [&] {
                for (std::size_t i = 0; i < batch->count; ++i)
                    if (prepared[i].listed && !cancelled)
                        hand_over(batch->messages[i], prepared[i], handler);
                delivered += batch->count;
                if (progress) progress(delivered);
            });
            for (std::size_t i = 0; i < batch->count; ++i) let_go_if_large(prepared[i].compact);
            pipeline.give_back(std::move(batch->messages));
            if (!handed) return;
        }
    };
    std::vector<std::thread> preparing;
    for (int i = 0; i < PREPARING_THREADS; ++i) preparing.emplace_back(prepare);
    // Whichever way the reading ends, the preparing threads end before this returns.
    struct Joined {
        Pipeline& pipeline;
        std::vector<std::thread>& threads;
        ~Joined() {
            pipeline.stop();
            for (std::thread& thread : threads)
                if (thread.joinable()) thread.join();
        }
    } joined{pipeline, preparing};

    Pipeline::Batch batch = pipeline.spent_batch(0);
    recording.for_each(
        [&](RecordedMessage& message) {
            // The reader's message takes the slot's old texts, whose storage its next row reuses.
            RecordedMessage& slot = batch.messages[batch.count++];
            slot.received_at_us = message.received_at_us;
            slot.delivery = message.delivery;
            slot.topic.swap(message.topic);
            slot.payload.swap(message.payload);
            slot.properties.swap(message.properties);
            if (batch.count < BATCH_MESSAGES) return true;
            const std::uint64_t number = batch.number;
            if (!pipeline.push(std::move(batch))) return false;
            batch = pipeline.spent_batch(number + 1);
            return true;
        },
        cancelled);
    if (batch.count > 0 && !cancelled) pipeline.push(std::move(batch));
    pipeline.finish_reading();
    for (std::thread& thread : preparing) thread.join();
    return delivered;
}

}  // namespace pelworth
