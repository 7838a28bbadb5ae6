#pragma once

#include <cstddef>
#include <string>

#include "core/payload/member_value.h"
#include "core/payload/payload_document.h"

namespace pelworth {

// The status area's rendering of a payload object: one line per member, its key padded to 30
// characters, arrays of objects as indented blocks, everything else as value text. Throws
// PayloadError at a value that cannot be rendered; what was rendered until then stays in `out`.
void render_status(const Value& dictionary, std::string& out, int padding = 0);

// What the status area shows of a rendering: at most `limit` bytes, cut at a character, and a
// line that counts every byte left out; a line longer than `line_limit` bytes is cut too, with a
// note. A text area lays out everything it holds, and a long line again whenever it repaints it,
// so a huge payload would otherwise hold the window for seconds.
std::string shown_part(const std::string& rendered, std::size_t limit,
                       std::size_t line_limit = std::string::npos);

// The members that one line of a rendering shows and that can be plotted: the line's own member
// when it holds a number or a truth value, or those inside the object that it shows on one line.
// Lines of an array's objects (indented) show none.
std::vector<MemberPath> plottable_on_line(const Value& dictionary, std::string_view line,
                                          std::size_t most);

}  // namespace pelworth
