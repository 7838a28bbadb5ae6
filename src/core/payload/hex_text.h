#pragma once

#include <string>
#include <string_view>

namespace pelworth {

// Bytes as lower-case hexadecimal digits, two a byte.
std::string hex_of(std::string_view bytes);
// The bytes that hexadecimal text spells, two digits a byte; blanks between bytes are allowed.
// Throws PayloadError saying where the text is not hex.
std::string bytes_from_hex(std::string_view text);

}  // namespace pelworth
