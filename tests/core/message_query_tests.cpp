/*
 * Checks the language that picks out messages, and the quoting of CSV fields. Tables of query
 * texts go through MessageQuery::parse; the result is then run on two fixed messages, or the
 * QueryError it throws is compared down to its position and wording. Another test takes nesting to
 * its limit and chains of operands far beyond that number, to show that only depth counts towards
 * the limit. The CSV table needs no messages: it compares the bytes append_csv_field writes into
 * an empty string.
 */
#include <gtest/gtest.h>

#include "core/monitor/message_export.h"
#include "core/monitor/message_query.h"

using namespace pelworth;

namespace {

// battery is a number below 20, and note holds the words battery < 20 as text, so the same words
// can be tried as a condition and as quoted plain text. fault is present but null, which lets the
// table tell a null member from a missing one.
constexpr std::string_view UNIT_3 =
    R"({"date": "2026-12-16 12:00:00", "unit": "unit-3", "battery": 19.5, "mode": "dock", )"
    R"("charging": true, "fault": null, "position": {"lat": 52.2, "lon": 4.3}, "seq": 7, )"
    R"("tags": ["a", "b"], "note": "battery < 20 \"low\""})";
// What this message lacks matters as much as what it has: without seq, charging, fault, tags or
// position.lon, conditions on those show how a missing member behaves. battery_text holds 20 as
// text, for comparing text with a number.
constexpr std::string_view UNIT_4 =
    R"({"date": "2026-12-16 12:00:01", "unit": "unit-4", "battery": 80, "mode": "drive", )"
    R"("alarm": {"code": 3}, "position": {"lat": 51.9}, "battery_text": "20"})";
constexpr std::string_view TOPIC_3 = "devices/unit-3/telemetry";
constexpr std::string_view TOPIC_4 = "devices/unit-4/telemetry";

// Comparing unlike kinds is not an error: battery_text != 20 holds for unit-4, whose member is
// text, but not for unit-3, which has no such member. battery ~ /1/ finds neither message,
// although 19.5 is written with a 1, because a number is not searched as text.
TEST(MessageQuery, ConditionsAndTextFindTheMessagesTheySay) {
    struct Case {
        const char* query;
        bool unit_3;
        bool unit_4;
    };
    // A not takes in the whole comparison after it. In not alarm.code == 3, unit-3 has no alarm,
    // so the comparison is false and the row expects true; unit-4 has code 3, so it expects false.
    for (const Case& c : std::vector<Case>{
             // Plain text: topic or payload, as typed or in double quotes.
             {"unit-3", true, false},
             {"drive", false, true},
             {"  telemetry ", true, true},
             {R"("battery < 20")", true, false},
             {"nothing like it", false, false},
             // Plain text that ignores the case of letters, and one that does not.
             {"UNIT-3 /i", true, false},
             {"UNIT-3", false, false},
             {R"("Devices/UNIT-4" /i)", false, true},
             // Regular expressions, on the topic and on a member's text.
             {"topic ~ /unit-[0-9]+/", true, true},
             {"topic ~ /unit-3\\//", true, false},
             {"topic ~ /^devices\\/unit-4/", false, true},
             {"mode ~ /^d(ock|rive)$/", true, true},
             {"mode ~ /^do/", true, false},
             {"battery ~ /1/", false, false},
             // Each operator on numbers.
             {"battery < 20", true, false},
             {"battery <= 19.5", true, false},
             {"battery > 19.5", false, true},
             {"battery >= 19.5", true, true},
             {"battery == 80", false, true},
             {"battery != 80", true, false},
             {"seq == 7.0", true, false},
             {"battery > -1e3", true, true},
             // Text, nested members, truth values and null.
             {R"(mode == "dock")", true, false},
             {R"(mode != "dock")", false, true},
             {R"(mode < "drive")", true, false},
             {R"(unit ~ "-4")", false, true},
             {"position.lat > 52.1", true, false},
             {"position.lon < 5", true, false},
             {"charging == true", true, false},
             {"charging != false", true, false},
             {"fault == null", true, false},
             {"fault != null", false, false},
             {"exists(alarm)", false, true},
             {"exists(alarm.code)", false, true},
             {"exists(position)", true, true},
             {"exists(tags)", true, false},
             {R"(topic ~ "unit-3")", true, false},
             {R"(topic == "devices/unit-4/telemetry")", false, true},
             // A number against text, text against a number, a container: false, != true.
             {R"(battery_text == 20)", false, false},
             {R"(battery_text != 20)", false, true},
             {R"(battery == "19.5")", false, false},
             {"position == 1", false, false},
             {"tags < 3", false, false},
             // A missing member makes any comparison false; not turns it round.
             {"alarm.code == 3", false, true},
             {"not alarm.code == 3", true, false},
             {"missing != 1", false, false},
             // and, or, not and parentheses, with and binding closer than or.
             {R"(battery < 20 and mode == "dock")", true, false},
             {R"(battery < 20 and mode == "drive")", false, false},
             {R"(battery < 20 or exists(alarm))", true, true},
             {R"(mode == "x" or battery > 50 and exists(alarm))", false, true},
             {R"((mode == "x" or battery > 50) and not exists(alarm))", false, false},
             {R"(not (battery < 20 or battery > 50))", false, false},
             {"not not exists(alarm)", false, true},
         }) {
        SCOPED_TRACE(c.query);
        // One parsed query serves both messages, so a match must leave nothing behind that changes
        // the next answer.
        const MessageQuery query = MessageQuery::parse(c.query);
        EXPECT_EQ(query.matches(TOPIC_3, UNIT_3), c.unit_3);
        EXPECT_EQ(query.matches(TOPIC_4, UNIT_4), c.unit_4);
    }
}

TEST(MessageQuery, AConditionThatCannotBeReadSaysWhere) {
    struct Case {
        // Borrowed from a literal or from too_deep and nots, which must therefore outlive the loop
        // over the table.
        const char* query;
        // An offset from zero into the query as typed, leading blanks included. Where the text
        // stops too soon it equals the length: battery < has nine characters, so the missing value
        // is reported at 9.
        std::size_t position;
        const char* reason;
    };
    // Nesting deep enough to overflow a thread's stack is refused where it goes too deep.
    const std::string too_deep = std::string(12000, '(') + "seq < 5" + std::string(12000, ')');
    // Each not with its blank takes four characters, so the 200 allowed ones fill offsets 0 to 799
    // and the 201st, which is refused, starts at 800. Opening parentheses take one character each,
    // so theirs is refused at 200.
    const std::string nots = [] {
        std::string text;
        for (int i = 0; i < 201; ++i) text += "not ";
        return text + "seq < 5";
    }();
    const char* const deeper = "parentheses and not are nested more than 200 levels deep";
    for (const Case& c : std::vector<Case>{
             {too_deep.c_str(), 200, deeper},
             {nots.c_str(), 800, deeper},
             {"battery <", 9, "expected a number, text in double quotes, true, false or null"},
             {"battery < 20 and", 16, "expected a member name, topic, exists(...), not or ("},
             {"(battery < 20", 13, "expected )"},
             {"battery < 20)", 12, "expected and, or or the end"},
             {"battery = 20", 8, "expected ==, !=, <, <=, >, >= or ~"},
             {R"(mode == dock)", 8, "text is written in double quotes: \"dock\""},
             {R"(mode == "dock)", 8, "the text has no closing \""},
             {"battery ~ 20", 10, "~ looks for text: write it in double quotes"},
             {"charging < true", 9, "true is compared with == or != only"},
             {"topic == 3", 9, "the topic is compared with text in double quotes"},
             {"  exists(alarm", 14, "expected )"},
             {"position..lat > 1", 9, "a member name is empty"},
             {"battery < 2x", 10, "not a number: 2x"},
             {"topic ~ /unit-(/", 8, "not a regular expression: /unit-(/"},
             {"topic ~ /unit", 8, "the regular expression has no closing /"},
         }) {
        SCOPED_TRACE(c.query);
        try {
            MessageQuery::parse(c.query);
            // This failure does not end the test, so the rows after a wrongly accepted query still
            // run.
            ADD_FAILURE() << "parsed";
        } catch (const QueryError& e) {
            EXPECT_EQ(e.position, c.position);
            EXPECT_EQ(e.reason, c.reason);
            // The message counts characters from one while position counts from zero: the lone =
            // in battery = 20 is at position 8 and reads as character 9.
            EXPECT_EQ(std::string(e.what()), "The search cannot be read at character " +
                                                 std::to_string(c.position + 1) + ": " + c.reason);
        }
    }
}

// The counterpart of the refused queries: exactly 200 levels must still parse, and operands joined
// by and or or must not add to the depth.
TEST(MessageQuery, DeepButBoundedNestingAndLongChainsAreRead) {
    const std::string nested = std::string(200, '(') + "seq < 5" + std::string(200, ')');
    EXPECT_TRUE(MessageQuery::parse(nested).matches("t", R"({"seq": 4})"));
    // Thousands of operands are read and tested side by side, not one level each.
    std::string chain = "seq == 0";
    // With seq 4999 only the last of the 5,000 operands is true, and with 5000 none is, so both
    // answers depend on getting through the whole chain.
    for (int i = 1; i < 5000; ++i) chain += " or seq == " + std::to_string(i);
    const MessageQuery either = MessageQuery::parse(chain);
    EXPECT_TRUE(either.matches("t", R"({"seq": 4999})"));
    EXPECT_FALSE(either.matches("t", R"({"seq": 5000})"));
    std::string all = "exists(a0)";
    // Each not is finished once its exists has been read, so the depth has to fall again before
    // the next one; if it added up, the 201st would be refused. No b member is in the payload, so
    // every operand is true and the and chain has to be followed to its end.
    for (int i = 1; i < 5000; ++i) all += " and not exists(b" + std::to_string(i) + ")";
    EXPECT_TRUE(MessageQuery::parse(all).matches("t", R"({"a0": 1})"));
}

}  // namespace

namespace {

// A field is quoted only when it must be, and its quotes doubled, so that any reader of RFC 4180
// gets the bytes back.
TEST(CsvField, IsQuotedWhereRfc4180AsksAndOnlyThere) {
    // A comma, a quote or a line break calls for quotes, and a bare LF counts as much as CRLF; a
    // tab or an empty field does not. The eight characters of say "hi" become twelve: two quotes
    // doubled and two put around the field.
    const std::pair<std::string, std::string> cases[] = {
        {"units/1", "units/1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\r\nend", "\"line\r\nend\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"tab\there", "tab\there"},
    };
    for (const auto& [field, written] : cases) {
        // Starts empty for each row because the function appends; a string shared by the rows
        // would still hold the fields before.
        std::string out;
        pelworth::append_csv_field(out, field);
        EXPECT_EQ(out, written) << field;
    }
}

}  // namespace
