#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/payload/member_value.h"

using namespace pelworth;

namespace {

TEST(MemberValue, ReadsTheMemberAsANumberOrLeavesAGap) {
    struct Case {
        std::string payload;
        MemberPath member;
        std::optional<double> value;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) EXPECT_EQ(number_at(c.payload, c.member), c.value) << c.payload;
}

TEST(MemberValue, FindsAMembersValueOfEveryKind) {
    using Kind = MemberFound::Kind;
    const std::string payload =
        R"({"text": "dock", "escaped": "a\"b", "on": true, "none": null, "n": -2.5, )"
        R"("list": [1], "object": {"x": 1}, "nan": NaN})";
    struct Case {
        const char* member;
        std::optional<Kind> kind;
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
        const std::optional<MemberFound> found = member_at(payload, {c.member});
        ASSERT_EQ(found.has_value(), c.kind.has_value()) << c.member;
        if (!found) continue;
        EXPECT_EQ(found->kind, *c.kind) << c.member;
        EXPECT_EQ(found->number, c.number) << c.member;
        EXPECT_EQ(found->text, c.text) << c.member;
    }
    EXPECT_TRUE(std::isnan(member_at(payload, {"nan"})->number));
}

}  // namespace
