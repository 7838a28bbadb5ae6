/*
 * Sends lines and blocks of text to standard output. `print_line` joins the text and its line end
 * first, so that `write` is called once for both.
 */
#include "core/output/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace pelworth {

void Console::print_line(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    write(text);
}

void StandardOutput::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool stdout_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace pelworth
