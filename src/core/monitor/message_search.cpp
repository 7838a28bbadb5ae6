#include "core/monitor/message_search.h"

#include <algorithm>
#include <thread>

namespace pelworth {

namespace {

// A range this small is searched on the calling thread alone.
constexpr std::size_t SHARED_FROM = 50000;
// Messages looked at are told in batches: both threads adding to one counter for every message
// took a quarter of the search's time, passing its cache line to and fro.
constexpr std::size_t COUNTED_IN = 4096;

}  // namespace

std::vector<std::uint32_t> search_store(const MessageStore& store, const MessageQuery& query,
                                        std::size_t first, std::size_t last,
                                        const std::atomic<bool>& cancelled,
                                        std::atomic<std::size_t>* read) {
    last = std::min(last, store.size());
    if (first >= last) return {};
    const auto search = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t>& found) {
        std::size_t uncounted = 0;
        const auto count = [&] {
            if (read != nullptr) read->fetch_add(uncounted, std::memory_order_relaxed);
            uncounted = 0;
        };
        store.visit_range(
            from, to,
            [&](std::size_t index, std::string_view topic, std::string_view payload) {
                if (query.matches(topic, payload))
                    found.push_back(static_cast<std::uint32_t>(index));
                if (++uncounted == COUNTED_IN) count();
            },
            cancelled);
        count();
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
