#include "console.h"

#include <cstdio>
#include <string>

namespace pelworth::console {

void write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_line(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    write(text);
}

}  // namespace pelworth::console
