/*
 * Checks which messages the intake keeps and how a payload is shown as status text. accept applies
 * the topic filter and the pause state and stores what passes, even a payload without a date,
 * which is flagged with a reason. render_status lays a parsed document out as lines, and
 * shown_part cuts such text to byte limits and notes what it left out.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/monitor/message_intake.h"
#include "core/monitor/status_text.h"
#include "core/monitor/topic_filter.h"

using namespace pelworth;

namespace {

MqttMessage message(const std::string& topic, const std::string& payload) {
    return MqttMessage(topic, compact_json(parse_document(payload)));
}

TEST(TopicFilter, DecidesByTopicLevels) {
    struct Case {
        std::string filter;
        std::string topic;
        bool passes;
    };
    // A + takes exactly one level, which may be empty, so +/+ passes /a while a/+ refuses a. A #
    // takes the rest, even none, so a/# passes a. Wildcards count only as whole levels: a# is
    // plain text. # also passes $SYS/x, which MQTT's own matching rules exclude.
    const Case cases[] = {
        {"a/+", "a/b", true},    {"a/+", "a/b/c", false}, {"a/+", "a", false},
        {"a/#", "a", true},      {"a/#", "a/b", true},    {"a/#", "a/b/c", true},
        {"a/#", "b", false},     {"a/b", "a/b", true},    {"a/b", "a/c", false},
        {"a/b", "a/b/c", false}, {"#", "x/y", true},      {"", "x/y", true},
        {"+/+", "/a", true},     {"a/", "a", false},      {"a/", "a/", true},
        {"+", "", true},         {"a//b", "a//b", true},  {" a", "a", false},
        {"+/#", "a", true},      {"a/+/c", "a//c", true}, {"#", "$SYS/x", true},
        {"a#", "a#", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(topic_matches(c.filter, c.topic), c.passes)
            << "'" << c.filter << "' on '" << c.topic << "'";
}

TEST(MessageIntake, KeepsWhatPassesTheFilter) {
    MessageIntake intake("site/#");
    EXPECT_FALSE(intake.accept(message("other", R"({"date": "x"})")).kept);
    const auto first = intake.accept(message("site/1", R"({"date": "d1", "v": 1})"));
    const auto malformed = intake.accept(message("site/2", R"({"v": 2})"));
    EXPECT_TRUE(first.kept);
    EXPECT_FALSE(first.malformed);
    EXPECT_TRUE(malformed.kept);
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

TEST(MessageIntake, APausedIntakeKeepsNothing) {
    MessageIntake intake("#");
    // The filter # would let this topic through, so the refusal comes from the pause alone.
    intake.set_paused(true);
    EXPECT_FALSE(intake.accept(message("a", R"({"date": "d"})")).kept);
    EXPECT_EQ(intake.store().size(), 0u);
    intake.set_paused(false);
    EXPECT_TRUE(intake.accept(message("a", R"({"date": "d"})")).kept);
}

TEST(StatusText, RendersMembersAndCountsAllThatIsCut) {
    std::string rendered;
    render_status(parse_document(R"({"date": "d", "list": [{"id": 1}, {"id": 2}], "n": [1, 2]})"),
                  rendered);
    // A name and its colon fill 30 columns: date takes 4 + 1 and gets 25 spaces. Names must stay
    // within 29 characters, or the unsigned subtraction wraps.
    const auto key = [](const std::string& k) { return k + ":" + std::string(29 - k.size(), ' '); };
    EXPECT_EQ(rendered, key("date") + "d\n" + key("list") + "\n   " + key("id") + "1\n\n   " +
                            key("id") + "2\n" + key("n") + "[1, 2]\n");
    EXPECT_EQ(shown_part(rendered, 1000), rendered);
    EXPECT_EQ(shown_part("abcdef", 4), "abcd\n[2 more bytes not shown]\n");
    // A cut never splits a character: é is two bytes.
    EXPECT_EQ(shown_part("aéb", 2), "a\n[3 more bytes not shown]\n");
    // Long lines are cut as well, each with its own note; the last note still counts what the
    // whole cut left out.
    EXPECT_EQ(shown_part("k: abcdef\nk: éé\nshort\n", 100, 5),
              "k: ab [4 more bytes on this line not shown]\nk: \xC3\xA9 [2 more bytes on this line "
              "not shown]\nshort\n");
    // The total limit keeps 7 of the 14 bytes, "k: abcd", and the line limit of 5 then leaves "k:
    // ab". So the line note counts 2 bytes and the last note 7.
    EXPECT_EQ(shown_part("k: abcdef\nnext", 7, 5),
              "k: ab [2 more bytes on this line not shown]\n[7 more bytes not shown]\n");

    std::string partial;
    // The 2 in the list is not an object, so rendering throws there; what was written before it
    // stays in the caller's string.
    EXPECT_THROW(render_status(parse_document(R"({"a": 1, "list": [{"id": 1}, 2]})"), partial),
                 PayloadError);
    EXPECT_EQ(partial, key("a") + "1\n" + key("list") + "\n   " + key("id") + "1\n\n");
}

}  // namespace
