/*
 * Compares two parsed JSON documents with member_changes and checks the exact list of differences,
 * including its order.
 */
#include <gtest/gtest.h>

#include "core/monitor/member_changes.h"

using namespace pelworth;

namespace {

using Kind = MemberChange::Kind;

TEST(MemberChanges, EachMemberIsMarkedSameChangedAddedOrRemoved) {
    const Value before = parse_document(
        R"({"date": "a", "battery": 20, "mode": "dock", "position": {"lat": 52.1, "lon": 4.3},)"
        R"( "tags": [1, 2], "alarm": {"code": 3}, "gone": true})");
    const Value after = parse_document(
        R"({"date": "b", "battery": 20, "mode": "dock", "position": {"lat": 52.2, "lon": 4.3},)"
        R"( "tags": [1, 2, 3], "alarm": 5, "new": null})");
    // Members of the later document come first, in its order, then the removed ones in the order
    // of the earlier document. Objects are taken apart into dotted names, so only position.lat is
    // marked changed when lat moves from 52.1 to 52.2. A list is compared as one value. Values are
    // shown as text, with null as None and true as True.
    const std::vector<MemberChange> expected = {
        {"date", Kind::changed, "a", "b"},
        {"battery", Kind::same, "20", "20"},
        {"mode", Kind::same, "dock", "dock"},
        {"position.lat", Kind::changed, "52.1", "52.2"},
        {"position.lon", Kind::same, "4.3", "4.3"},
        {"tags", Kind::changed, "[1, 2]", "[1, 2, 3]"},
        // An object that became a number: its members went, the member itself came.
        {"alarm", Kind::added, std::nullopt, "5"},
        {"new", Kind::added, std::nullopt, "None"},
        {"alarm.code", Kind::removed, "3", std::nullopt},
        {"gone", Kind::removed, "True", std::nullopt},
    };
    EXPECT_EQ(member_changes(before, after), expected);
}

}  // namespace
