#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelworth {

// Every topic heard since the last clear, as a hierarchy of levels split at "/": for each level
// the messages on it and under it, their rate over the last ten seconds, and the latest one. The
// dispatch thread adds, the GUI thread reads; a level keeps its number until the tree is cleared,
// and levels are numbered in the order they were first heard.
class TopicTree {
  public:
    using Clock = std::chrono::system_clock;
    using Level = std::uint32_t;
    // The tree's top, above the first level of every topic; it counts every message.
    static constexpr Level ROOT = 0;
    static constexpr int RATE_SECONDS = 10;
    // Each level costs memory until a clear, and a broker may carry a topic for every request:
    // beyond this many, a message that needs a new level counts at the top alone.
    static constexpr std::size_t MOST_LEVELS = 1'000'000;

    // What a level shows.
    struct Summary {
        std::string name;    // this level's part of the topic; may be empty
        std::string topic;   // the topic up to and including this level
        std::string filter;  // the topic filter that chooses it: the topic, or "topic/#" when
                             // levels lie under it; empty when the topic holds "+" or "#" (a
                             // recording's), which no filter can choose alone
        std::uint64_t messages = 0;  // on this topic and every topic under it
        double rate = 0;             // of those, a second, over the last RATE_SECONDS
        Clock::time_point last{};    // when the latest of them arrived
        // Where the store keeps the latest of them, when the list kept it.
        std::optional<std::size_t> last_kept;
    };

    explicit TopicTree(std::size_t most_levels = MOST_LEVELS);

    // Changes on every clear.
    std::uint64_t generation() const { return generation_.load(); }
    // One message on `topic`; `kept` is its place in the store when the list kept it. It counts
    // only while the tree is at `generation`, so that a message taken before a clear does not
    // land after it.
    void add(std::string_view topic, Clock::time_point arrival, std::optional<std::size_t> kept,
             std::uint64_t generation);
    // Forgets every topic; the levels are numbered afresh.
    void clear();
    // A reader a clear has overtaken reads an empty summary rather than failing.
    Summary summary(Level level, Clock::time_point now) const;
    // The levels made since a reader last looked: a reader mirrors the hierarchy from them, so
    // that walking it takes no lock.
    struct Growth {
        std::uint64_t generation;    // changes on every clear: a reader's levels are then stale
        std::vector<Level> parents;  // of each level from `first` on (the root has none), in the
                                     // order they were made, which is after their parents
        bool full;                   // a topic was left out for want of levels
    };
    Growth grown_since(Level first) const;
    // Every level but the root.
    std::size_t size() const;

  private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    static constexpr int SLOTS = RATE_SECONDS + 1;
    struct Node {
        std::string_view name;  // into topics_
        bool has_children = false;
        std::uint64_t messages = 0;
        // Messages in each second, by second modulo SLOTS, up to `latest_second`: one more than
        // the rate's span, since the span's oldest second is partly inside it.
        std::array<std::uint32_t, SLOTS> per_second{};
        std::int64_t latest_second = 0;
        Clock::time_point last{};
        std::size_t last_kept = NONE;
    };
    // A level among its parent's children: by the parent and its own name alone, so that a deep
    // topic costs what its length costs, not its length for every level.
    struct Child {
        Level parent;
        std::string_view name;
        bool operator==(const Child&) const = default;
    };
    struct ChildHash {
        std::size_t operator()(const Child& child) const;
    };

    std::optional<Level> find_or_make(std::string_view topic);
    static void count(Node& node, Clock::time_point arrival, std::size_t kept);
    static double rate(const Node& node, Clock::time_point now);

    // Finding a topic's level (and the maps' growth, which takes long with many topics) is the
    // dispatch thread's alone, under `making_`; readers wait only for `lock_`, which guards the
    // levels and their counts. Taken in this order.
    std::mutex making_;
    const std::size_t most_levels_;
    // Under `making_`. Each topic that made a level or has one of its own, once; the deque never
    // moves the texts, so the maps' keys and the levels' names stay put.
    std::deque<std::string> topics_;
    std::unordered_map<std::string_view, Level> topic_levels_;
    std::unordered_map<Child, Level, ChildHash> children_;

    mutable std::mutex lock_;
    std::deque<Node> nodes_;  // a deque, so that growing never copies them under the lock
    // Each level's, apart from the rest, so that a reader's copy reads them in one sweep.
    std::vector<Level> parents_;
    // Changed under both locks; read without them by every message.
    std::atomic<std::uint64_t> generation_ = 0;
    bool full_ = false;
};

}  // namespace pelworth
