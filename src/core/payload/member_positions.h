#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelworth {

class TopLevelMembers;

// Finds the same keys among one payload's members after another. Telemetry holds the same keys
// in the same order from payload to payload, so the positions found for one serve the next: a
// payload then costs one comparison of its keys instead of a search for each key.
class MemberPositions {
  public:
    explicit MemberPositions(std::vector<std::string> keys);

    // Where each key stands among `members`, in the keys' order (TopLevelMembers::NOWHERE for a
    // missing one); valid until the next call.
    const std::vector<std::size_t>& find_in(const TopLevelMembers& members);

  private:
    std::vector<std::string> keys_;
    std::vector<std::size_t> positions_;
    std::string layout_;  // the key layout that the positions were found for
    bool found_ = false;
};

}  // namespace pelworth
