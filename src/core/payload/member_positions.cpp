/*
 * Remembers the positions found for up to four key layouts; an unknown layout costs one search per
 * key and overwrites the slots in rotation.
 */
#include "core/payload/member_positions.h"

#include "core/payload/top_level_members.h"

namespace pelworth {

MemberPositions::MemberPositions(std::vector<std::string> keys) : keys_(std::move(keys)) {}

const std::vector<std::size_t>& MemberPositions::find_in(const TopLevelMembers& members) {
    for (const Layout& layout : layouts_) {
        // The found flag keeps a slot that was never filled from matching an empty layout.
        if (layout.found && members.key_layout() == layout.keys) return layout.positions;
    }
    Layout& layout = layouts_[next_];
    next_ = (next_ + 1) % layouts_.size();
    layout.positions.clear();
    for (const std::string& key : keys_) layout.positions.push_back(members.position(key));
    layout.keys.assign(members.key_layout());
    layout.found = true;
    return layout.positions;
}

}  // namespace pelworth
