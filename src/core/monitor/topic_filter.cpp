#include "core/monitor/topic_filter.h"

#include <vector>

namespace pelworth {

namespace {

// A topic level list: every "/" splits, so leading, trailing and doubled slashes make empty levels.
std::vector<std::string_view> levels(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        out.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

}  // namespace

bool topic_matches(std::string_view filter, std::string_view topic) {
    if (filter.empty()) return true;
    const auto filter_levels = levels(filter);
    const auto topic_levels = levels(topic);
    for (std::size_t i = 0; i < filter_levels.size(); ++i) {
        if (filter_levels[i] == "#") return true;
        if (i >= topic_levels.size()) return false;
        if (filter_levels[i] != topic_levels[i] && filter_levels[i] != "+") return false;
    }
    return topic_levels.size() == filter_levels.size();
}

}  // namespace pelworth
