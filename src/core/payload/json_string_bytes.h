#pragma once

#include <array>

namespace pelworth {

// The bytes a JSON string literal holds as they are in the compact form: printable ASCII but the
// quote and the backslash. The writer and the straight compaction share it.
inline constexpr std::array<bool, 256> WRITTEN_AS_IS = [] {
    std::array<bool, 256> as_is{};
    for (int c = 0x20; c < 0x7F; ++c) as_is[c] = c != '"' && c != '\\';
    return as_is;
}();

}  // namespace pelworth
