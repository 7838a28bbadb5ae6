/*
 * Counts each message on its topic's level and on every level above it, and answers readers from
 * those counts. `add` finds or makes the level under `making_`, then takes `lock_` to climb
 * through `parents_` to the root; `summary`, `grown_since` and `size` take `lock_` alone. A
 * level's number is its index in both `nodes_` and `parents_`, so the two grow and are reset
 * together. Each node holds a ring of per-second counts, which `count` moves forward and `rate`
 * reads without changing it.
 */
#include "core/monitor/topic_tree.h"

#include <algorithm>

namespace pelworth {

namespace {

std::int64_t milliseconds(TopicTree::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Division in C++ rounds toward zero; this rounds down for a positive `by`, so that times before
// the epoch fall in the right second: -1 ms by 1000 gives -1, not 0.
std::int64_t floor_div(std::int64_t value, std::int64_t by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

// Where a second counts among `slots` that go round.
std::size_t slot(std::int64_t second, int slots) {
    // Never negative: second -1 among 11 slots gives 10.
    return static_cast<std::size_t>(second - floor_div(second, slots) * slots);
}

}  // namespace

TopicTree::TopicTree(std::size_t most_levels) : most_levels_(most_levels) {
    // The root takes index 0 and is its own parent, so a climb has to stop at it explicitly.
    nodes_.emplace_back();
    parents_.push_back(ROOT);
}

std::size_t TopicTree::ChildHash::operator()(const Child& child) const {
    return std::hash<std::string_view>()(child.name) ^
           (static_cast<std::size_t>(child.parent) * 0x9E3779B97F4A7C15ULL);
}

void TopicTree::add(std::string_view topic, Clock::time_point arrival,
                    std::optional<std::size_t> kept, std::uint64_t generation) {
    // A clear takes `making_` too: it cannot come between this check and the counting.
    std::lock_guard making(making_);
    if (generation != generation_) return;
    const std::optional<Level> leaf = find_or_make(topic);
    std::lock_guard lock(lock_);
    // A message on "a/b" counts at "b", "a" and the root; one without a level counts at the root
    // alone. The lock is held for the whole climb, so no reader sees a message counted on only
    // some of its levels.
    for (Level level = leaf.value_or(ROOT);; level = parents_[level]) {
        count(nodes_[level], arrival, kept.value_or(NONE));
        if (level == ROOT) return;
    }
}

void TopicTree::clear() {
    // Freed after the locks are let go: with many topics that takes a while.
    std::deque<std::string> topics;
    // The maps' keys and the nodes' names are views into the texts; declared after `topics`, they
    // are destroyed before it.
    std::unordered_map<std::string_view, Level> topic_levels;
    std::unordered_map<Child, Level, ChildHash> children;
    std::deque<Node> nodes;
    std::lock_guard making(making_);
    std::lock_guard lock(lock_);
    topics.swap(topics_);
    topic_levels.swap(topic_levels_);
    children.swap(children_);
    nodes.swap(nodes_);
    // The root is back before the locks are let go, so readers always find level 0.
    nodes_.emplace_back();
    parents_.assign(1, ROOT);
    full_ = false;
    ++generation_;
}

std::optional<TopicTree::Level> TopicTree::find_or_make(std::string_view topic) {
    if (const auto found = topic_levels_.find(topic); found != topic_levels_.end())
        return found->second;
    // The topic's text is kept once, when a level or the topic itself first needs it.
    std::string_view kept;
    const auto keep = [&] {
        if (kept.empty()) kept = topics_.emplace_back(topic);
    };
    Level parent = ROOT;
    for (std::size_t start = 0;;) {
        const std::size_t slash = topic.find('/', start);
        const std::size_t length =
            slash == std::string_view::npos ? topic.size() - start : slash - start;
        // Reading `children_` without `lock_` is sound because it changes only under `making_`,
        // which the caller holds.
        auto found = children_.find({parent, topic.substr(start, length)});
        if (found == children_.end()) {
            std::lock_guard lock(lock_);
            // `nodes_` includes the root, so exactly `most_levels_` levels fit beside it. Levels
            // already made for the front of this topic stay, though this message does not count on
            // them.
            if (nodes_.size() > most_levels_) {
                full_ = true;
                return std::nullopt;
            }
            keep();
            // Cut from the kept text, not from the caller's, since the node and the map key
            // outlive this call.
            const std::string_view name = kept.substr(start, length);
            const auto level = static_cast<Level>(nodes_.size());
            nodes_[parent].has_children = true;
            nodes_.emplace_back().name = name;
            parents_.push_back(parent);
            found = children_.emplace(Child{parent, name}, level).first;
        }
        parent = found->second;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    keep();
    // Later messages on this topic find their level with one lookup. A topic refused for want of
    // levels never gets here, so it is walked again each time.
    topic_levels_.emplace(kept, parent);
    return parent;
}

void TopicTree::count(Node& node, Clock::time_point arrival, std::size_t kept) {
    ++node.messages;
    node.last = arrival;
    // A message that was not kept stores NONE here, so that `last` is never paired with an older
    // message's place.
    node.last_kept = kept;
    const std::int64_t second = floor_div(milliseconds(arrival), 1000);
    // The first message, a later second, or a clock set back beyond the slots: the slots from
    // the last one counted up to this one start empty.
    const bool afresh = node.messages == 1 || second <= node.latest_second - SLOTS;
    // From second 100 to 103, the slots of 101, 102 and 103 are emptied, as they still hold counts
    // from 11 seconds before. A message slightly older than the latest second empties nothing and
    // is added to its own second's slot.
    if (afresh || second > node.latest_second) {
        const std::int64_t fresh =
            afresh ? SLOTS : std::min<std::int64_t>(second - node.latest_second, SLOTS);
        for (std::int64_t s = second - fresh + 1; s <= second; ++s)
            node.per_second[slot(s, SLOTS)] = 0;
        node.latest_second = second;
    }
    ++node.per_second[slot(second, SLOTS)];
}

double TopicTree::rate(const Node& node, Clock::time_point now) {
    const std::int64_t now_ms = milliseconds(now);
    const std::int64_t now_second = floor_div(now_ms, 1000);
    // A second outside the ring's 11 shares its slot with another second, so it must read as 0 and
    // not as that one's count.
    const auto in = [&](std::int64_t second) -> double {
        if (node.messages == 0 || second > node.latest_second ||
            second <= node.latest_second - SLOTS)
            return 0;
        return node.per_second[slot(second, SLOTS)];
    };
    double sum = 0;
    // At 20.3 s this adds seconds 11 to 20 whole, and the line after the loop adds 0.7 of second
    // 10.
    for (std::int64_t back = 0; back < RATE_SECONDS; ++back) sum += in(now_second - back);
    // The span's start falls inside its oldest second: take that second's share of it.
    const double elapsed = static_cast<double>(now_ms - now_second * 1000) / 1000;
    sum += in(now_second - RATE_SECONDS) * (1 - elapsed);
    return sum / RATE_SECONDS;
}

TopicTree::Summary TopicTree::summary(Level level, Clock::time_point now) const {
    std::lock_guard lock(lock_);
    if (level >= nodes_.size()) return {};
    const Node& node = nodes_[level];
    Summary summary;
    if (level != ROOT) {
        summary.name = node.name;
        std::vector<std::string_view> names;
        for (Level above = level; above != ROOT; above = parents_[above])
            names.push_back(nodes_[above].name);
        // The names were gathered from the level upward, so they are joined in reverse. The slash
        // depends on position, not on whether text is there yet, so the empty first level of "/a"
        // survives.
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (name != names.rbegin()) summary.topic += '/';
            summary.topic += *name;
        }
        if (summary.topic.find_first_of("+#") == std::string::npos)
            summary.filter = node.has_children ? summary.topic + "/#" : summary.topic;
    } else {
        summary.filter = "#";
    }
    summary.messages = node.messages;
    summary.rate = rate(node, now);
    summary.last = node.last;
    if (node.last_kept != NONE) summary.last_kept = node.last_kept;
    return summary;
}

TopicTree::Growth TopicTree::grown_since(Level first) const {
    std::lock_guard lock(lock_);
    // At least 1, to leave out the root; at most the size, so that a `first` from before a clear
    // yields an empty list.
    const std::size_t from = std::clamp<std::size_t>(first, 1, parents_.size());
    return {
        generation_.load(),
        std::vector<Level>(parents_.begin() + static_cast<std::ptrdiff_t>(from), parents_.end()),
        full_};
}

std::size_t TopicTree::size() const {
    std::lock_guard lock(lock_);
    return nodes_.size() - 1;
}

}  // namespace pelworth
