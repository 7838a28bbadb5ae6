#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/payload/payload_document.h"

namespace pelworth {

// One member of two messages side by side, by its dotted name through nested objects (an array is
// one value). Without a value on one side, the member was added or removed.
struct MemberChange {
    enum class Kind { same, changed, added, removed };
    std::string member;
    Kind kind = Kind::same;
    std::optional<std::string> before;  // as the status area writes a value
    std::optional<std::string> after;
    bool operator==(const MemberChange&) const = default;
};

// Every member of either message, in the later message's order with the removed ones after.
std::vector<MemberChange> member_changes(const Value& before, const Value& after);

}  // namespace pelworth
