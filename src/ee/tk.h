#pragma once

#include <string>
#include <string_view>

#include "core/output/console.h"

namespace pelworth::ee {

// Prints the stored banner on `out` when `value`, upper-cased, is the trigger text; does nothing
// otherwise.
void _execute_tk(const std::string& value, Console& out);

// Full Unicode upper-casing, independent of the user's locale.
std::string upper_case(std::string_view text);
std::string sha512_hex(std::string_view bytes);
// Prints each piece of `text` between line feeds as one line.
void print_lines(std::string_view text, Console& out);

}  // namespace pelworth::ee
