#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace pelworth {

class TopLevelMembers;

// Finds the same keys among one payload's members after another. A device's telemetry holds the
// same keys in the same order from payload to payload, so the positions found for one serve the
// next with the same keys: a payload then costs a comparison of its keys, not a search for each
// key. A few layouts are kept, for the few kinds of payload that a broker's topics interleave.
class MemberPositions {
  public:
    explicit MemberPositions(std::vector<std::string> keys);

    // Where each key stands among `members`, in the keys' order (TopLevelMembers::NOWHERE for a
    // missing one); valid until the next call.
    const std::vector<std::size_t>& find_in(const TopLevelMembers& members);

  private:
    struct Layout {
        std::string keys;  // as TopLevelMembers::key_layout() gives them
        std::vector<std::size_t> positions;
        bool found = false;
    };

    std::vector<std::string> keys_;
    std::array<Layout, 4> layouts_;
    std::size_t next_ = 0;  // the layout replaced next: they are replaced in turn
};

}  // namespace pelworth
