#pragma once

#include <string_view>

namespace pelworth {
class EchoWriter;
}

namespace pelworth::console {

// Sends everything printed from now on through `writer` (none: straight to standard output).
// The program installs its writer before any other thread starts and removes it after they end.
void install(EchoWriter* writer);

// Writes `text` to standard output in one piece and flushes it, so that lines printed by other
// threads never land inside it.
void write(std::string_view text);

// Writes `line` and a line end in one piece and flushes.
void print_line(std::string_view line);

// Writes one echo block, which may be dropped while standard output is not read.
void echo(std::string_view block);

// Whether standard output is a terminal, decided once.
bool is_terminal();

}  // namespace pelworth::console
