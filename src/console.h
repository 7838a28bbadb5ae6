#pragma once

#include <string_view>

namespace pelworth::console {

// Writes `text` to standard output in one piece and flushes it, so that lines printed by other
// threads never land inside it.
void write(std::string_view text);

// Writes `line` and a line end in one piece and flushes.
void print_line(std::string_view line);

}  // namespace pelworth::console
