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

// The message as the dispatch would hand it over, or none for one that it would leave out.
std::optional<MqttMessage> ready(RecordedMessage& recorded) {
    if (utf8::first_invalid_byte(recorded.payload)) return std::nullopt;
    std::string compact;
    try {
        // The monitor needs no document: it keeps the compact text and reads the date.
        compact = compact_json_text(recorded.payload, Encoding::valid_utf8);
    } catch (const PayloadError&) {
        return std::nullopt;
    }
    MqttMessage message(std::move(recorded.topic), std::move(compact));
    message.delivery = recorded.delivery;
    message.properties = properties_of(recorded);
    message.arrival =
        std::chrono::system_clock::time_point(std::chrono::microseconds(recorded.received_at_us));
    return message;
}

// Batches from the reading thread to the preparing ones, which hand them over strictly in the
// order read: each waits for its batch's turn.
class Pipeline {
  public:
    struct Batch {
        std::uint64_t number = 0;
        std::vector<RecordedMessage> messages;
    };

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
        while (std::optional<Pipeline::Batch> batch = pipeline.pop()) {
            std::vector<std::optional<MqttMessage>> messages;
            messages.reserve(batch->messages.size());
            for (RecordedMessage& recorded : batch->messages) messages.push_back(ready(recorded));
            const bool handed = pipeline.in_turn(batch->number, [&] {
                for (const std::optional<MqttMessage>& message : messages)
                    if (message && !cancelled) handler(*message);
                delivered += batch->messages.size();
                if (progress) progress(delivered);
            });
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

    Pipeline::Batch batch;
    recording.for_each(
        [&](RecordedMessage& message) {
            batch.messages.push_back(std::move(message));
            if (batch.messages.size() < BATCH_MESSAGES) return true;
            const std::uint64_t number = batch.number;
            if (!pipeline.push(std::move(batch))) return false;
            batch = Pipeline::Batch{.number = number + 1, .messages = {}};
            batch.messages.reserve(BATCH_MESSAGES);
            return true;
        },
        cancelled);
    if (!batch.messages.empty() && !cancelled) pipeline.push(std::move(batch));
    pipeline.finish_reading();
    for (std::thread& thread : preparing) thread.join();
    return delivered;
}

}  // namespace pelworth
