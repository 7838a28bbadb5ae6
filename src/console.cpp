/*
 * Sends printed text to the installed writer or, when there is none, straight to standard output
 * with a flush. Only echo blocks take the writer's droppable path.
 */
#include "console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "echo_writer.h"

namespace pelworth::console {

namespace {

std::atomic<EchoWriter*> installed{nullptr};

}  // namespace

void install(EchoWriter* writer) { installed = writer; }

void write(std::string_view text) {
    // The pointer is loaded once, so the test and the call use the same writer.
    if (EchoWriter* writer = installed) {
        writer->write(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_line(std::string_view line) {
    // Joined first, so that the line and its end go out in one write.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    write(text);
}

void echo(std::string_view block) {
    if (EchoWriter* writer = installed) writer->write_droppable(block);
    else write(block);
}

bool is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace pelworth::console
