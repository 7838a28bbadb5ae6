#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/received_message.h"

using namespace pelworth;

namespace {

TEST(ReceivedMessage, RowPadsByCharactersAndNeverCuts) {
    const MessageId id{0x0123456789ab4def, 0x8123456789abcdef};
    const std::string date = "2026-12-15 é";
    EXPECT_EQ(message_row(date, "a/b", id),
              date + std::string(18, ' ') + "a/b" + std::string(97, ' ') + id.text());

    const std::string long_date(31, 'd');
    const std::string long_topic(100, 't');
    EXPECT_EQ(message_row(long_date, long_topic, id), long_date + long_topic + id.text());
    EXPECT_EQ(message_row("", "t", id),
              std::string(30, ' ') + "t" + std::string(99, ' ') + id.text());

    // A row is one line: line ends, tabs and controls in the date or topic show as escapes.
    EXPECT_EQ(message_row("a\nb\tc", "t/\x1b", id),
              "a\\nb\\tc" + std::string(23, ' ') + "t/\\x1b" + std::string(94, ' ') + id.text());

    const ReceivedMessage kept{.id = id, .topic = "t", .payload = R"({"v": 1, "date": "d"})"};
    EXPECT_EQ(kept.row(), message_row("d", "t", id));
    const ReceivedMessage malformed{.id = id, .topic = "t", .payload = "[]", .malformed = true};
    EXPECT_EQ(malformed.row(), "Malformed Message");
}

// A row reads its payload only up to the date: the object's first member "date", a text.
TEST(ReceivedMessage, TheRowDateIsReadUpToTheDateAlone) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"date": "d"})", "d"},
        {R"({"a": [1, {"date": "inner"}], "b": {"date": "no"}, "date": "yes"})", "yes"},
        {R"({"date": "first", "date": "second"})", "first"},
        {R"({"date": "a\nb\u00e9"})", "a\nb\u00e9"},
        {R"({"date": "d", "rest": [)", "d"},  // the first part of a long payload
        {R"({"a": 1, "dat)", std::nullopt},
        {R"({"date": "cut)", std::nullopt},
        {R"({"date": 5})", std::nullopt},
        {R"([{"date": "d"}])", std::nullopt},
        {R"("date")", std::nullopt},
    };
    for (const auto& [compact, date] : cases) EXPECT_EQ(leading_row_date(compact), date) << compact;
}

}  // namespace
