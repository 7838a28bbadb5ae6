/*
 * Each case gives one text and its expected form under the three escape modes, and a single
 * parameterised test checks them all. The modes differ in line ends, tabs, backslashes and the
 * Unicode line separators; other controls come out alike.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/payload/control_text.h"

using namespace pelworth;

namespace {

struct EscapeCase {
    std::string text;
    std::string on_terminal;
    std::string in_log;
    std::string in_row;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the type's namespace.
// Printing the escaped form keeps raw controls out of the test output.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.on_terminal; }

class ControlText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ControlText, WritesControlsAsVisibleEscapes) {
    EXPECT_EQ(escape_controls(GetParam().text, ControlEscapes::terminal), GetParam().on_terminal);
    // Only this mode doubles a backslash, so a typed \n in the text stays distinct from an escaped
    // line end.
    EXPECT_EQ(escape_controls(GetParam().text, ControlEscapes::log_field), GetParam().in_log);
    EXPECT_EQ(escape_controls(GetParam().text, ControlEscapes::one_line), GetParam().in_row);
}

// The neighbours of each escaped range are covered too: U+00A0 shares its UTF-8 lead byte with
// U+0080 to U+009F yet stays, as does U+2027 just before U+2028. The NUL case passes its length
// because a plain literal would end at the NUL. Literals are split after \x07 because a following
// digit would join the hex escape. There, \x07 is byte 7, the last of the first word, and \x1b is
// byte 16, the first of the third.
INSTANTIATE_TEST_SUITE_P(
    Texts, ControlText,
    ::testing::Values(
        EscapeCase{"plain é \u00a0 ~", "plain é \u00a0 ~", "plain é \u00a0 ~", "plain é \u00a0 ~"},
        EscapeCase{"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07",
                   "\\x1b]0;title\\x07"},
        EscapeCase{"\x1b[2J", "\\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        EscapeCase{"a\rRECEIVED: x", "a\\x0dRECEIVED: x", "a\\rRECEIVED: x", "a\\rRECEIVED: x"},
        EscapeCase{"line\nnext\ttab\\", "line\nnext\ttab\\", "line\\nnext\\ttab\\\\",
                   "line\\nnext\\ttab\\"},
        EscapeCase{std::string("nul\0", 4), "nul\\x00", "nul\\x00", "nul\\x00"},
        EscapeCase{"del\x7f", "del\\x7f", "del\\x7f", "del\\x7f"},
        EscapeCase{"\u0080 \u009b[1m \u009f", "\\u0080 \\u009b[1m \\u009f",
                   "\\u0080 \\u009b[1m \\u009f", "\\u0080 \\u009b[1m \\u009f"},
        EscapeCase{"\x1f\x01", "\\x1f\\x01", "\\x1f\\x01", "\\x1f\\x01"},
        EscapeCase{"p\u2028q\u2029r\u2027", "p\u2028q\u2029r\u2027", "p\u2028q\u2029r\u2027",
                   "p\\u2028q\\u2029r\u2027"},
        // Long plain runs are passed over eight bytes at a time: controls at and across the
        // boundaries of those words, and bytes looked at that stay as they are.
        EscapeCase{"1234567\x07"
                   "12345678\x1b"
                   "\"quoted\" \u00e9\u20ac text\x7f",
                   "1234567\\x07"
                   "12345678\\x1b"
                   "\"quoted\" \u00e9\u20ac text\\x7f",
                   "1234567\\x07"
                   "12345678\\x1b"
                   "\"quoted\" \u00e9\u20ac text\\x7f",
                   "1234567\\x07"
                   "12345678\\x1b"
                   "\"quoted\" \u00e9\u20ac text\\x7f"},
        EscapeCase{"a long plain line of telemetry\twith a tab and a \u009b late\\",
                   "a long plain line of telemetry\twith a tab and a \\u009b late\\",
                   "a long plain line of telemetry\\twith a tab and a \\u009b late\\\\",
                   "a long plain line of telemetry\\twith a tab and a \\u009b late\\"}));

}  // namespace
