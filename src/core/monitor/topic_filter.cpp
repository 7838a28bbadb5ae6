#include "core/monitor/topic_filter.h"

namespace pelworth {

namespace {

// The level that starts at `start`: every "/" splits, so leading, trailing and doubled slashes
// make empty levels. Sets `last` when no "/" follows it.
std::string_view level_at(std::string_view text, std::size_t start, bool& last) {
    const std::size_t slash = text.find('/', start);
    last = slash == std::string_view::npos;
    return text.substr(start, last ? std::string_view::npos : slash - start);
}

}  // namespace

// Level by level, splitting neither text into a list: this runs for every message received.
bool topic_matches(std::string_view filter, std::string_view topic) {
    if (filter.empty()) return true;
    std::size_t f = 0;
    std::size_t t = 0;
    bool topic_ended = false;
    for (;;) {
        bool filter_last = false;
        const std::string_view wanted = level_at(filter, f, filter_last);
        if (wanted == "#") return true;
        if (topic_ended) return false;
        bool topic_last = false;
        const std::string_view level = level_at(topic, t, topic_last);
        if (wanted != level && wanted != "+") return false;
        if (filter_last) return topic_last;
        f += wanted.size() + 1;
        t += level.size() + 1;
        topic_ended = topic_last;
    }
}

}  // namespace pelworth
