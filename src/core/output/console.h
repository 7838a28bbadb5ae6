#pragma once

#include <string_view>

namespace pelworth {

// Where the program's lines go: the echo of every message, request bodies, failure descriptions
// and the banner. Every write is one piece, so that lines from other threads never land inside it.
class Console {
  public:
    virtual ~Console() = default;

    virtual void write(std::string_view text) = 0;
    // One echo block, which may be dropped while standard output is not read.
    virtual void echo(std::string_view block) { write(block); }
    // Writes `line` and a line end in one piece.
    void print_line(std::string_view line);
};

// Standard output, written at once and flushed: for tests and tools that read it as they go.
class StandardOutput : public Console {
  public:
    void write(std::string_view text) override;
};

// Whether standard output is a terminal, decided once.
bool stdout_is_terminal();

}  // namespace pelworth
