#pragma once

#include <cstddef>
#include <string_view>

#include "core/payload/payload_document.h"

// Reading JSON number tokens, as the document and the compact writers share them.
namespace pelworth {

bool is_digit(char c);

struct NumberToken {
    std::size_t length = 0;  // 0: the text there is not a JSON number
    bool as_is = false;      // its compact form is its text as it stands
};
// The JSON number at `pos`.
NumberToken read_number(std::string_view text, std::size_t pos);
// Whether the reader refuses the token as beyond what a double holds (1e400, integers of more
// than 300 digits).
bool is_oversized_number(std::string_view token);
// The token's value: an integer when it fits in 64 bits, a big integer beyond, a double for a
// fraction or an exponent (infinite or zero when out of range), and NaN and the infinities.
Value number_value(std::string_view token);
// Whether a number's compact form is its text as it stands, which spares reading it and writing
// it again.
bool written_as_is(std::string_view token);

}  // namespace pelworth
