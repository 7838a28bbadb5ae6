/*
 * Feeds messages to an intake and follows them to its two destinations, the store and the topic
 * tree. The filter and the pause decide what the store keeps, while the tree also counts messages
 * that the filter turned away. Positions in the store count only kept messages, so the tests rely
 * on the order in which messages are accepted. The last test limits the file size to make the
 * store run full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/monitor/message_intake.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

namespace fs = std::filesystem;

// The payload is parsed and written again in compact form, so a payload given here has to be valid
// JSON or the helper throws.
MqttMessage message(const std::string& topic, const std::string& payload) {
    return MqttMessage(topic, compact_json(parse_document(payload)));
}

TEST(MessageIntake, KeepsWhatPassesTheFilter) {
    MessageIntake intake("site/#");
    // A message that the filter rejects takes no place in the store, so the next one is at
    // position 0.
    EXPECT_FALSE(intake.accept(message("other", R"({"date": "x"})")).kept);
    const auto first = intake.accept(message("site/1", R"({"date": "d1", "v": 1})"));
    const auto malformed = intake.accept(message("site/2", R"({"v": 2})"));
    EXPECT_TRUE(first.kept);
    EXPECT_FALSE(first.malformed);
    EXPECT_TRUE(malformed.kept);
    // A payload without a date is still kept; the outcome carries the reason, and its row shows a
    // fixed text in place of the topic.
    EXPECT_EQ(malformed.malformed, "the payload has no member date");
    ASSERT_EQ(intake.store().size(), 2u);
    EXPECT_EQ(intake.store().read(0).payload, R"({"date": "d1", "v": 1})");
    EXPECT_EQ(intake.store().read(0).row(), message_row("d1", "site/1", intake.store().id(0)));
    EXPECT_EQ(intake.store().read(1).row(), "Malformed Message");

    intake.set_filter("other");
    EXPECT_TRUE(intake.accept(message("other", R"({"date": "x"})")).kept);
    intake.clear();
    EXPECT_EQ(intake.store().size(), 0u);
}

TEST(MessageIntake, TheTopicTreeCountsWhatTheFilterKeepsOutAndPointsAtWhatTheStoreKept) {
    MessageIntake intake("site/#");
    intake.accept(message("site/1", R"({"date": "d1"})"));
    intake.accept(message("other", R"({"date": "d2"})"));
    intake.accept(message("site/1", R"({"date": "d3"})"));
    const TopicTree& topics = intake.topics();
    const auto now = std::chrono::system_clock::now();
    // Levels are numbered as they are first heard: site, site/1, other.
    ASSERT_EQ(topics.size(), 3u);
    // Summaries are asked for by number, starting at 1. A level includes the messages of the
    // levels below it, so site counts both messages sent to site/1. Its last_kept is a position in
    // the store: 1 for the second kept message, since the one to other took no position.
    const TopicTree::Summary site = topics.summary(1, now);
    const TopicTree::Summary other = topics.summary(3, now);
    ASSERT_EQ(other.topic, "other");
    EXPECT_EQ(site.messages, 2u);
    EXPECT_EQ(site.last_kept, 1u);
    EXPECT_EQ(intake.store().read(*site.last_kept).payload, R"({"date": "d3"})");
    EXPECT_EQ(other.messages, 1u);
    EXPECT_EQ(other.last_kept, std::nullopt);

    // The reference taken above still leads to the intake's own tree, so it shows the effect of
    // the clear.
    intake.clear();
    EXPECT_EQ(topics.size(), 0u);
}

TEST(MessageIntake, APausedIntakeKeepsNothing) {
    MessageIntake intake("#");
    intake.set_paused(true);
    EXPECT_FALSE(intake.accept(message("a", R"({"date": "d"})")).kept);
    EXPECT_EQ(intake.store().size(), 0u);
    intake.set_paused(false);
    EXPECT_TRUE(intake.accept(message("a", R"({"date": "d"})")).kept);
}

TEST(MessageIntake, SaysOnceThatTheStoreIsFull) {
    const fs::path directory = make_temp_dir("intake-full");
    MessageIntake intake("#", directory);
    // Written in compact form by hand, so that the text read back from the store can be compared
    // with it directly.
    const MqttMessage big("t", R"({"date": "d", "pad": ")" + std::string(300'000, 'x') + "\"}");
    std::vector<MessageIntake::Outcome> outcomes;
    {
        // Eight of these payloads come to 2.4 million bytes, well over this limit of 1,048,576.
        // The limit ends with the block, so the store can write again after the clear below.
        FileSizeLimit limit(1024 * 1024);
        for (int i = 0; i < 8; ++i) outcomes.push_back(intake.accept(big));
    }
    const auto reports = std::count_if(outcomes.begin(), outcomes.end(),
                                       [](const auto& o) { return o.store_full.has_value(); });
    // Later messages are refused as well, but only one outcome carries the report.
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(outcomes.back().kept);
    EXPECT_LT(intake.store().size(), 8u);
    // The last message that was kept must still read back whole after the failed writes that
    // followed it.
    EXPECT_EQ(intake.store().read(intake.store().size() - 1).payload, big.payload);

    // Each clear gives the store, and its report, a fresh start.
    intake.clear();
    EXPECT_TRUE(intake.accept(big).kept);
    fs::remove_all(directory);
}

}  // namespace
