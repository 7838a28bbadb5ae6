/*
 * Checks three ways of reading one member out of JSON text by its path: number_at, which gives a
 * number or nothing, and member_at and WantedMember::find_in, which also give the member's kind
 * and text. One table of payloads drives the first two tests: number_at is held to the expected
 * values, then find_in is held to whatever member_at answers for the same rows. A row added to the
 * table is therefore run through both tests. The last test uses its own payload and expectations
 * to pin down what both lookups report for each kind of value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/payload/member_value.h"

using namespace pelworth;

namespace {

struct Case {
    std::string payload;
    MemberPath member;
    // Empty means a gap: the member is absent, or its value is no finite number. Booleans count as
    // 1 and 0, but the string "87" is not converted.
    std::optional<double> value;
};
// Expected values are the doubles nearest to the text. 9007199254740993 is 2^53 + 1, halfway
// between two doubles, and goes to the even one, 9007199254740992; 1e400 is beyond the range of a
// double and leaves a gap. Of two members with the same key, the first counts.
const Case NUMBER_CASES[] = {
    {R"({"date": "d", "battery": 87.5})", {"battery"}, 87.5},
    {R"({"battery": -3})", {"battery"}, -3},
    {R"({"battery": 18446744073709551615})", {"battery"}, 18446744073709551615.0},
    {R"({"on": true, "off": false})", {"on"}, 1},
    {R"({"on": true, "off": false})", {"off"}, 0},
    {R"({"position": {"lat": 52.5, "lon": 4.25}})", {"position", "lon"}, 4.25},
    {R"({"a": {"b": {"c": 7}}})", {"a", "b", "c"}, 7},
    {R"({"x": {"battery": 1}, "list": [{"battery": 2}], "battery": 3})", {"battery"}, 3},
    {R"({"p": {"list": [{"x": 1}], "x": 2}})", {"p", "x"}, 2},
    {R"({"date": "d"})", {"battery"}, std::nullopt},
    {R"({"battery": "87"})", {"battery"}, std::nullopt},
    {R"({"battery": null})", {"battery"}, std::nullopt},
    {R"({"battery": NaN})", {"battery"}, std::nullopt},
    {R"({"battery": -Infinity})", {"battery"}, std::nullopt},
    {R"({"battery": [1, 2]})", {"battery"}, std::nullopt},
    {R"({"battery": {"level": 1}})", {"battery"}, std::nullopt},
    {R"({"position": {"lat": 52.5}})", {"position", "lon"}, std::nullopt},
    {R"({"position": 5})", {"position", "lat"}, std::nullopt},
    {R"([{"battery": 1}])", {"battery"}, std::nullopt},
    {R"(42)", {"battery"}, std::nullopt},
    // Text that holds brackets, quotes and the key's own name is skipped whole.
    {R"({"note": "a } \" { [ \"battery\": 9", "battery": 5})", {"battery"}, 5},
    {R"({"k\"ey": 1, "battery": 2})", {"battery"}, 2},
    {R"({"list": [{"battery": 1}, "]", [[]]], "battery": 4})", {"battery"}, 4},
    {" {\n \"a\" :\t{ \"b\" : 1.5e2 } , \"c\":[] }\n", {"a", "b"}, 150},
    {R"({"a": {}, "b": 1})", {"a", "x"}, std::nullopt},
    {R"({"battery": 1, "battery": 2})", {"battery"}, 1},
    {R"({"battery": 1e400})", {"battery"}, std::nullopt},
    // Numbers of up to 15 digits, and longer ones, come out as the nearest double.
    {R"({"v": 52.99})", {"v"}, 52.99},
    {R"({"v": -0.1})", {"v"}, -0.1},
    {R"({"v": 123456789.012345})", {"v"}, 123456789.012345},
    {R"({"v": 0.000000000000001})", {"v"}, 1e-15},
    {R"({"v": 1234567890.1234567})", {"v"}, 1234567890.1234567},
    {R"({"v": 9007199254740993})", {"v"}, 9007199254740992.0},
    // The key's text inside another key, after an escaped quote, or nested before the top
    // level's own.
    {R"({"say \"battery": 1})", {"battery"}, std::nullopt},
    {R"({"a\\": {"battery": 1}, "battery": 2})", {"battery"}, 2},
    {R"({"xbattery": 1, "battery": 2})", {"battery"}, 2},
    {R"({"p": [1, {"v": 3}], "v": 4})", {"v"}, 4},
    // Nested keys found by their text, or not: the text first in another object, after the
    // object closed, behind a brace in a string, inside another key, or the value no object.
    {R"({"p": {"x": {"lat": 1}, "lat": 2}})", {"p", "lat"}, 2},
    {R"({"p": {"a": 1}, "lat": 5})", {"p", "lat"}, std::nullopt},
    {R"({"p": {}, "lat": 1})", {"p", "lat"}, std::nullopt},
    {R"({"p": {"note": "{", "lat": 3}})", {"p", "lat"}, 3},
    {R"({"p": {"say \"lat": 1, "lat": 2}})", {"p", "lat"}, 2},
    {R"({"p": {"xlat": 1, "lat": 2}})", {"p", "lat"}, 2},
    {R"({"p": 5, "q": {"lat": 1}})", {"p", "lat"}, std::nullopt},
    {R"({"p": {"q": {"r": 7}}})", {"p", "q", "r"}, 7},
    {R"({"p": {"lat": {"deg": 52}}})", {"p", "lat"}, std::nullopt},
    {R"({"p": {"list": [{"lat": 1}], "lat": 2}})", {"p", "lat"}, 2},
};

TEST(MemberValue, ReadsTheMemberAsANumberOrLeavesAGap) {
    // Comparing the optionals checks presence and value together, and the doubles must match
    // exactly, with no tolerance.
    for (const Case& c : NUMBER_CASES)
        EXPECT_EQ(number_at(c.payload, c.member), c.value) << c.payload;
}

// The quick lookup that searches use finds what the lone lookup finds, in every payload above
// but the one written loosely: it reads the compact form that the store keeps.
TEST(MemberValue, AWantedMemberIsFoundAsMemberAtFindsIt) {
    for (const Case& c : NUMBER_CASES) {
        // The leading blank is what marks a payload as loosely written, so another such row must
        // also start with one to be left out here. The call to front() needs a payload that is not
        // empty.
        if (c.payload.front() == ' ') continue;
        const std::optional<MemberFound> quick = WantedMember(c.member).find_in(c.payload);
        const std::optional<MemberFound> alone = member_at(c.payload, c.member);
        // Must be an assertion that ends the test: the lines below dereference both results after
        // looking only at the first.
        ASSERT_EQ(quick.has_value(), alone.has_value()) << c.payload;
        if (!quick) continue;
        EXPECT_EQ(quick->kind, alone->kind) << c.payload;
        // NaN is unequal even to itself, so the row holding NaN would fail on the plain comparison
        // although both lookups agree.
        EXPECT_TRUE(quick->number == alone->number ||
                    (std::isnan(quick->number) && std::isnan(alone->number)))
            << c.payload;
        EXPECT_EQ(quick->text, alone->text) << c.payload;
    }
}

TEST(MemberValue, FindsAMembersValueOfEveryKind) {
    using Kind = MemberFound::Kind;
    const std::string payload =
        R"({"text": "dock", "escaped": "a\"b", "on": true, "none": null, "n": -2.5, )"
        R"("list": [1], "object": {"x": 1}, "nan": NaN})";
    struct Case {
        const char* member;
        std::optional<Kind> kind;
        // Rows that leave out the number or the text still have them checked: null and containers
        // must report 0 and an empty text.
        double number = 0;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{"text", Kind::text, 0, "dock"},
                                           {"escaped", Kind::text, 0, "a\"b"},
                                           {"on", Kind::truth, 1},
                                           {"none", Kind::null},
                                           {"n", Kind::number, -2.5},
                                           {"list", Kind::container},
                                           {"object", Kind::container},
                                           {"missing", std::nullopt}}) {
        // Both lookups face the same expectations, so they cannot pass merely by sharing a wrong
        // answer.
        for (const std::optional<MemberFound>& found :
             {member_at(payload, {c.member}), WantedMember({c.member}).find_in(payload)}) {
            ASSERT_EQ(found.has_value(), c.kind.has_value()) << c.member;
            if (!found) continue;
            EXPECT_EQ(found->kind, *c.kind) << c.member;
            EXPECT_EQ(found->number, c.number) << c.member;
            EXPECT_EQ(found->text, c.text) << c.member;
        }
    }
    // Kept out of the rows above because an equality check can never succeed on NaN. Here the
    // member is found and holds NaN, whereas number_at turns such a value into a gap.
    EXPECT_TRUE(std::isnan(member_at(payload, {"nan"})->number));
}

}  // namespace
