#include "core/monitor/message_search.h"

#include <algorithm>
#include <thread>

#include "core/common/text_search.h"

namespace pelworth {

namespace {

// A range this small is searched on the calling thread alone.
constexpr std::size_t SHARED_FROM = 50000;

// One thread's part of a search: what it found, and what it knows of each topic.
class SliceSearch {
  public:
    SliceSearch(const MessageQuery& query, std::vector<std::uint32_t>& found)
        : query_(query), found_(found) {}

    void operator()(const MessageStore::Slice& slice) {
        if (const std::optional<std::string_view> text = query_.exact_text()) {
            find_plain(slice, *text);
            return;
        }
        keys_.start_slice(slice.bytes);
        for (const MessageStore::Slice::Message& message : slice.messages)
            if (query_.matches(message.topic, slice.bytes.substr(message.at, message.length),
                               keys_))
                found_.push_back(static_cast<std::uint32_t>(message.index));
    }

  private:
    // Plain text is looked for across the whole slice at once, a hit then placed in its
    // message: a search set up again for every payload of 260 bytes took most of the time.
    void find_plain(const MessageStore::Slice& slice, std::string_view text) {
        std::size_t hit = find_text(slice.bytes, text, 0);
        for (const MessageStore::Slice::Message& message : slice.messages) {
            // One that began in an earlier payload and ran on into this one is no hit.
            if (hit < message.at) hit = find_text(slice.bytes, text, message.at);
            if (topic_holds_text(message) ||
                (hit != std::string_view::npos && hit + text.size() <= message.at + message.length))
                found_.push_back(static_cast<std::uint32_t>(message.index));
        }
    }

    bool topic_holds_text(const MessageStore::Slice::Message& message) {
        if (message.topic_number >= topics_.size()) topics_.resize(message.topic_number + 1);
        Verdict& verdict = topics_[message.topic_number];
        if (verdict == Verdict::unknown)
            verdict = query_.text_in(message.topic) ? Verdict::holds : Verdict::lacks;
        return verdict == Verdict::holds;
    }

    const MessageQuery& query_;
    std::vector<std::uint32_t>& found_;
    KeyFinder keys_;
    enum class Verdict : std::uint8_t { unknown, holds, lacks };
    std::vector<Verdict> topics_;  // by topic number
};

}  // namespace

std::vector<std::uint32_t> search_store(const MessageStore& store, const MessageQuery& query,
                                        std::size_t first, std::size_t last,
                                        const std::atomic<bool>& cancelled,
                                        std::atomic<std::size_t>* read) {
    last = std::min(last, store.size());
    if (first >= last) return {};
    const auto search = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t>& found) {
        SliceSearch in_slice(query, found);
        store.visit_slices(
            from, to,
            [&](const MessageStore::Slice& slice) {
                in_slice(slice);
                if (read != nullptr)
                    read->fetch_add(slice.messages.size(), std::memory_order_relaxed);
            },
            cancelled);
    };
    std::vector<std::uint32_t> found;
    if (last - first < SHARED_FROM) {
        search(first, last, found);
        return found;
    }
    const std::size_t middle = first + (last - first) / 2;
    std::vector<std::uint32_t> later;
    std::thread helper([&] { search(middle, last, later); });
    search(first, middle, found);
    helper.join();
    found.insert(found.end(), later.begin(), later.end());
    return found;
}

}  // namespace pelworth
