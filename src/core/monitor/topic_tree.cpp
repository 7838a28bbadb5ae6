#include "core/monitor/topic_tree.h"

#include <algorithm>

namespace pelworth {

namespace {

std::int64_t milliseconds(TopicTree::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t floor_div(std::int64_t value, std::int64_t by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

// Where a second counts among `slots` that go round.
std::size_t slot(std::int64_t second, int slots) {
    return static_cast<std::size_t>(second - floor_div(second, slots) * slots);
}

}  // namespace

TopicTree::TopicTree() {
    nodes_.emplace_back();
    parents_.push_back(ROOT);
}

void TopicTree::add(std::string_view topic, Clock::time_point arrival,
                    std::optional<std::size_t> kept) {
    std::lock_guard making(making_);
    const Level leaf = find_or_make(topic);
    std::lock_guard lock(lock_);
    for (Level level = leaf;; level = parents_[level]) {
        count(nodes_[level], arrival, kept.value_or(NONE));
        if (level == ROOT) return;
    }
}

void TopicTree::clear() {
    // Freed after the locks are let go: with many topics that takes a while.
    std::deque<Node> nodes;
    std::deque<std::string> topics;
    std::unordered_map<std::string_view, Level> levels;
    std::lock_guard making(making_);
    std::lock_guard lock(lock_);
    nodes.swap(nodes_);
    topics.swap(topics_);
    levels.swap(levels_);
    nodes_.emplace_back();
    parents_.assign(1, ROOT);
    ++generation_;
}

TopicTree::Level TopicTree::find_or_make(std::string_view topic) {
    if (const auto found = levels_.find(topic); found != levels_.end()) return found->second;
    Level parent = ROOT;
    for (std::size_t start = 0;;) {
        const std::size_t slash = topic.find('/', start);
        const std::string_view prefix = topic.substr(0, slash);
        auto found = levels_.find(prefix);
        if (found == levels_.end()) {
            const std::string_view kept_topic = topics_.emplace_back(prefix);
            Level level;
            {
                std::lock_guard lock(lock_);
                level = static_cast<Level>(nodes_.size());
                nodes_[parent].has_children = true;
                nodes_.emplace_back().topic = kept_topic;
                parents_.push_back(parent);
            }
            found = levels_.emplace(kept_topic, level).first;
        }
        parent = found->second;
        if (slash == std::string_view::npos) return parent;
        start = slash + 1;
    }
}

void TopicTree::count(Node& node, Clock::time_point arrival, std::size_t kept) {
    ++node.messages;
    node.last = std::max(node.last, arrival);
    if (kept != NONE) node.last_kept = kept;
    const std::int64_t second = floor_div(milliseconds(arrival), 1000);
    if (node.messages == 1 || second > node.latest_second) {
        const std::int64_t fresh =
            node.messages == 1 ? SLOTS : std::min<std::int64_t>(second - node.latest_second, SLOTS);
        for (std::int64_t s = second - fresh + 1; s <= second; ++s)
            node.per_second[slot(s, SLOTS)] = 0;
        node.latest_second = second;
    }
    // A message older than the slots reach (a recording's, out of order) counts only in total.
    if (second > node.latest_second - SLOTS) ++node.per_second[slot(second, SLOTS)];
}

double TopicTree::rate(const Node& node, Clock::time_point now) {
    const std::int64_t now_ms = milliseconds(now);
    const std::int64_t now_second = floor_div(now_ms, 1000);
    const auto in = [&](std::int64_t second) -> double {
        if (node.messages == 0 || second > node.latest_second ||
            second <= node.latest_second - SLOTS)
            return 0;
        return node.per_second[slot(second, SLOTS)];
    };
    double sum = 0;
    for (std::int64_t back = 0; back < RATE_SECONDS; ++back) sum += in(now_second - back);
    // The span's start falls inside its oldest second: take that second's share of it.
    const double elapsed = static_cast<double>(now_ms - now_second * 1000) / 1000;
    sum += in(now_second - RATE_SECONDS) * (1 - elapsed);
    return sum / RATE_SECONDS;
}

TopicTree::Summary TopicTree::summary(Level level, Clock::time_point now) const {
    std::lock_guard lock(lock_);
    if (level >= nodes_.size()) return {};
    const Node* found = &nodes_[level];
    Summary summary;
    summary.topic = found->topic;
    if (level != ROOT) {
        const std::size_t slash = found->topic.rfind('/');
        summary.name =
            slash == std::string_view::npos ? summary.topic : summary.topic.substr(slash + 1);
        summary.filter = !found->has_children ? summary.topic : summary.topic + "/#";
    } else {
        summary.filter = "#";
    }
    summary.messages = found->messages;
    summary.rate = rate(*found, now);
    summary.last = found->last;
    if (found->last_kept != NONE) summary.last_kept = found->last_kept;
    return summary;
}

TopicTree::Growth TopicTree::grown_since(Level first) const {
    std::lock_guard lock(lock_);
    const std::size_t from = std::clamp<std::size_t>(first, 1, parents_.size());
    return {generation_, std::vector<Level>(parents_.begin() + static_cast<std::ptrdiff_t>(from),
                                            parents_.end())};
}

std::size_t TopicTree::size() const {
    std::lock_guard lock(lock_);
    return nodes_.size() - 1;
}

}  // namespace pelworth
