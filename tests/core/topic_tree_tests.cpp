#include <gtest/gtest.h>

#include "core/monitor/topic_tree.h"

using namespace pelworth;
using namespace std::chrono_literals;

namespace {

using Clock = TopicTree::Clock;
const Clock::time_point noon = Clock::time_point(1'800'000'000s);

// The levels under each level, mirrored from the tree as a reader does.
std::vector<std::vector<TopicTree::Level>> children(const TopicTree& tree) {
    std::vector<std::vector<TopicTree::Level>> out(1);
    for (const TopicTree::Level parent : tree.grown_since(1).parents) {
        out[parent].push_back(static_cast<TopicTree::Level>(out.size()));
        out.emplace_back();
    }
    return out;
}

// Each level as "[name] topic messages filter last_kept", depth first in the order heard.
std::vector<std::string> levels(const TopicTree& tree, TopicTree::Level level = TopicTree::ROOT) {
    std::vector<std::string> out;
    const std::vector<std::vector<TopicTree::Level>> under = children(tree);
    for (const TopicTree::Level child : under[level]) {
        const TopicTree::Summary summary = tree.summary(child, noon);
        out.push_back("[" + summary.name + "] " + summary.topic + " " +
                      std::to_string(summary.messages) + " " + summary.filter + " " +
                      (summary.last_kept ? std::to_string(*summary.last_kept) : "-"));
        for (std::string& below : levels(tree, child)) out.push_back("  " + below);
    }
    return out;
}

TEST(TopicTree, LevelsCountTheirOwnMessagesAndThoseUnderThemAndKnowTheFilterThatChoosesThem) {
    TopicTree tree;
    // (topic, kept as): a level shows the payload of the latest message under it, when the list
    // kept that one.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> heard = {
        {"units/1/telemetry", 0},
        {"units/2/telemetry", 1},
        {"units/1/telemetry", std::nullopt},
        {"units", 2},
        {"/leading", 3},
        {"units//doubled", std::nullopt},
        {"trailing/", 4},
    };
    for (const auto& [topic, kept] : heard) tree.add(topic, noon, kept, tree.generation());

    EXPECT_EQ(levels(tree), (std::vector<std::string>{
                                "[units] units 5 units/# -",
                                "  [1] units/1 2 units/1/# -",
                                "    [telemetry] units/1/telemetry 2 units/1/telemetry -",
                                "  [2] units/2 1 units/2/# 1",
                                "    [telemetry] units/2/telemetry 1 units/2/telemetry 1",
                                "  [] units/ 1 units//# -",
                                "    [doubled] units//doubled 1 units//doubled -",
                                "[]  1 /# 3",
                                "  [leading] /leading 1 /leading 3",
                                "[trailing] trailing 1 trailing/# 4",
                                "  [] trailing/ 1 trailing/ 4",
                            }));
    EXPECT_EQ(tree.size(), 11u);
    EXPECT_EQ(tree.summary(TopicTree::ROOT, noon).messages, heard.size());
}

TEST(TopicTree, TheRateIsTheMessagesOfTheLastTenSecondsWhereverTheSecondsBreak) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> arrivals;  // after noon
        Clock::duration now;                    // after noon
        double rate;
        // Read inside a second, the span's oldest second counts by its share of it, which is
        // right for a steady stream to within one message in ten seconds.
        double within = 0.001;
    };
    std::vector<Clock::duration> steady;  // 20 a second for 30 s
    for (int i = 0; i < 600; ++i) steady.push_back(i * 50ms);
    const std::vector<Case> cases = {
        {"steady, read on a second", steady, 30s, 20.0},
        {"steady, read inside a second", steady, 29'950ms, 20.0, 0.101},
        {"one message, just heard", {0ms}, 1ms, 0.1},
        {"one message, nine seconds ago", {0ms}, 9'500ms, 0.1},
        {"one message, just too old", {0ms}, 11s, 0.0},
        {"one message, long ago", {0ms}, 1h, 0.0},
        {"a burst, then silence", {0ms, 1ms, 2ms, 3ms}, 60s, 0.0},
        {"a little out of order", {5s, 3s}, 5'500ms, 0.2},
        // The clock set back beyond the span: counting starts again from there.
        {"clock set back", {20s, 1s}, 1'500ms, 0.1},
    };
    for (const Case& c : cases) {
        TopicTree tree;
        for (Clock::duration arrival : c.arrivals)
            tree.add("a/b", noon + arrival, std::nullopt, tree.generation());
        const TopicTree::Level leaf = 2;  // "a" is made first, then "a/b"
        for (TopicTree::Level level : {TopicTree::ROOT, leaf}) {
            const TopicTree::Summary summary = tree.summary(level, noon + c.now);
            EXPECT_NEAR(summary.rate, c.rate, c.within) << c.name;
            EXPECT_EQ(summary.messages, c.arrivals.size()) << c.name;
        }
    }
}

TEST(TopicTree, AClearStartsAfreshAndAReaderItOvertookReadsNothing) {
    TopicTree tree;
    const std::uint64_t taken = tree.generation();
    tree.add("a/b", noon, 7, taken);
    const TopicTree::Level stale = 2;
    const TopicTree::Growth before = tree.grown_since(1);
    EXPECT_EQ(before.parents, (std::vector<TopicTree::Level>{TopicTree::ROOT, 1}));
    tree.clear();
    const TopicTree::Growth after = tree.grown_since(1);
    EXPECT_NE(after.generation, before.generation);
    EXPECT_TRUE(after.parents.empty());
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.summary(stale, noon).messages, 0u);
    EXPECT_EQ(tree.summary(TopicTree::ROOT, noon).messages, 0u);

    // A message taken before the clear does not land after it.
    tree.add("b", noon, 8, taken);
    tree.add("c", noon, std::nullopt, tree.generation());
    EXPECT_EQ(levels(tree), std::vector<std::string>{"[c] c 1 c -"});
}

TEST(TopicTree, HostileTopicsCostTheirLengthAndNoMoreThanTheLevelsAllowed) {
    // 65,535 slashes: 65,536 empty levels, each keeping its own name only.
    TopicTree tree;
    const std::string deep(65535, '/');
    tree.add(deep, noon, 0, tree.generation());
    ASSERT_EQ(tree.size(), 65536u);
    EXPECT_EQ(tree.summary(65536, noon).topic, deep);
    EXPECT_EQ(tree.summary(65536, noon).filter, deep);

    // A recorded topic with a wildcard in it cannot be chosen alone by any filter.
    tree.add("a/+/b", noon, std::nullopt, tree.generation());
    tree.add("#", noon, std::nullopt, tree.generation());
    for (TopicTree::Level level = 65537; level <= tree.size(); ++level) {
        const TopicTree::Summary summary = tree.summary(level, noon);
        EXPECT_EQ(summary.filter.empty(), summary.topic.find_first_of("+#") != std::string::npos)
            << summary.topic;
    }

    // Beyond its levels, a new topic counts at the top alone.
    TopicTree small(3);
    for (const char* topic : {"a/b", "c", "d/e", "a/b"}) small.add(topic, noon, 1, 0);
    EXPECT_EQ(levels(small),
              (std::vector<std::string>{"[a] a 2 a/# 1", "  [b] a/b 2 a/b 1", "[c] c 1 c 1"}));
    EXPECT_EQ(small.summary(TopicTree::ROOT, noon).messages, 4u);
    EXPECT_TRUE(small.grown_since(1).full);
}

}  // namespace
