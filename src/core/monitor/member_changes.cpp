/*
 * Compares two payloads by flattening each into leaves with dotted names and matching the leaves
 * by name. collect() walks the nested objects; member_changes() then looks up each leaf of the
 * later message in a map of the earlier one and ends with those that found no match. The leaves
 * point into `before` and `after`, which must outlive the comparison.
 */
#include "core/monitor/member_changes.h"

#include <unordered_map>

namespace pelworth {

namespace {

// Leaves of nested objects by dotted name, in document order.
using Leaves = std::vector<std::pair<std::string, const Value*>>;

void collect(const Value& value, const std::string& prefix, Leaves& leaves) {
    const auto* object = value.as<Value::Object>();
    // An empty nested object has no members to stand for it, so it is a leaf itself:
    // {"a":{"b":1,"c":{}}} gives a.b and a.c. An empty top-level object gives no leaves.
    if (object == nullptr || (object->empty() && !prefix.empty())) {
        leaves.emplace_back(prefix, &value);
        return;
    }
    for (const Member& member : *object)
        collect(member.value, prefix.empty() ? member.key : prefix + "." + member.key, leaves);
}

Leaves leaves_of(const Value& value) {
    Leaves leaves;
    collect(value, "", leaves);
    return leaves;
}

}  // namespace

std::vector<MemberChange> member_changes(const Value& before, const Value& after) {
    const Leaves earlier = leaves_of(before);
    const Leaves later = leaves_of(after);
    std::unordered_map<std::string, const Value*> earlier_by_name(earlier.begin(), earlier.end());
    std::vector<MemberChange> changes;
    for (const auto& [name, value] : later) {
        MemberChange change{.member = name,
                            .kind = MemberChange::Kind::same,
                            .before = std::nullopt,
                            .after = value_text(*value)};
        const auto found = earlier_by_name.find(name);
        if (found == earlier_by_name.end()) {
            change.kind = MemberChange::Kind::added;
        } else {
            change.before = value_text(*found->second);
            // Compared as JSON, where the text "1" and the number 1 differ.
            change.kind = compact_json(*found->second) == compact_json(*value)
                              ? MemberChange::Kind::same
                              : MemberChange::Kind::changed;
            // Names still in the map after this loop were removed.
            earlier_by_name.erase(found);
        }
        changes.push_back(std::move(change));
    }
    for (const auto& [name, value] : earlier)
        if (earlier_by_name.contains(name))
            changes.push_back({.member = name,
                               .kind = MemberChange::Kind::removed,
                               .before = value_text(*value),
                               .after = std::nullopt});
    return changes;
}

}  // namespace pelworth
