#include "core/payload/member_positions.h"

#include "core/payload/top_level_members.h"

namespace pelworth {

MemberPositions::MemberPositions(std::vector<std::string> keys)
    : keys_(std::move(keys)), positions_(keys_.size(), TopLevelMembers::NOWHERE) {}

const std::vector<std::size_t>& MemberPositions::find_in(const TopLevelMembers& members) {
    if (found_ && members.key_layout() == layout_) return positions_;
    for (std::size_t i = 0; i < keys_.size(); ++i) positions_[i] = members.position(keys_[i]);
    layout_.assign(members.key_layout());
    found_ = true;
    return positions_;
}

}  // namespace pelworth
