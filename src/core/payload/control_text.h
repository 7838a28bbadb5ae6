#pragma once

#include <string>
#include <string_view>

namespace pelworth {

// Where text with control characters goes, which decides what of it is written as an escape.
enum class ControlEscapes {
    // A terminal: every C0 control but line feed and tab, DEL and the C1 controls become
    // \xHH or \u00HH, so that no publisher can move the cursor, retitle or clear the screen.
    terminal,
    // A log field: as for a terminal, and the backslash, tab, carriage return and line feed become
    // \\, \t, \r and \n, so that no value can split a row or shift its columns.
    log_field,
    // A list row, which is one line: as for a log field, and the line and paragraph separators
    // U+2028 and U+2029 become \u2028 and \u2029; a backslash stays itself, since nothing reads
    // a row back.
    one_line,
};

// `text` (valid UTF-8) with its control characters escaped for `where`.
std::string escape_controls(std::string_view text, ControlEscapes where);
// The same, appended to `out`, which spares the hot paths a string per field.
void append_escaped_controls(std::string& out, std::string_view text, ControlEscapes where);

}  // namespace pelworth
