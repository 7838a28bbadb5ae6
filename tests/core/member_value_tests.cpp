#include <gtest/gtest.h>

#include <optional>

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
    };
    for (const Case& c : cases) EXPECT_EQ(number_at(c.payload, c.member), c.value) << c.payload;
}

}  // namespace
