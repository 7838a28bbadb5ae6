#pragma once

#include <cstddef>
#include <string_view>

namespace pelworth {

// Where `text` first lies in `bytes` at or after `from`; npos when it does not. Compares a
// candidate's first and last bytes sixteen places at a time, so that a text whose first letter
// is common (`alarm": ` in telemetry full of a's) costs no more than one that is rare.
std::size_t find_text(std::string_view bytes, std::string_view text, std::size_t from = 0);

}  // namespace pelworth
