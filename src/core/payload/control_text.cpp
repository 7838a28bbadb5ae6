#include "core/payload/control_text.h"

#include <array>

#include "core/payload/json_string_bytes.h"

namespace pelworth {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// The second byte of a C1 control, U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F.
bool is_c1_tail(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// U+2028 and U+2029, E2 80 A8 and E2 80 A9, at which Qt breaks a line.
bool is_line_separator(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
            static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

// The bytes with which an escape can begin, wherever the text goes.
constexpr std::array<bool, 256> MAY_NEED_ESCAPE = [] {
    std::array<bool, 256> may{};
    for (int c = 0; c < 0x20; ++c) may[c] = true;
    for (const int c : {0x7F, int{'\\'}, 0xC2, 0xE2}) may[c] = true;
    return may;
}();

bool needs_escape(std::string_view text, std::size_t i, ControlEscapes where) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2) return where == ControlEscapes::one_line && is_line_separator(text, i);
    if (c == '\n' || c == '\t') return where != ControlEscapes::terminal;
    if (c == '\\') return where == ControlEscapes::log_field;
    return c < 0x20 || c == 0x7F || is_c1_tail(text, i);
}

}  // namespace

void append_escaped_controls(std::string& out, std::string_view text, ControlEscapes where) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain text is copied a run at a time; only the few bytes that can start a control are
        // looked at closely.
        const std::size_t run = i;
        for (;; ++i) {
            i = skip_written_as_is(text, i);
            if (i == text.size() || (MAY_NEED_ESCAPE[static_cast<unsigned char>(text[i])] &&
                                     needs_escape(text, i, where)))
                break;
        }
        out.append(text.data() + run, i - run);
        if (i == text.size()) return;
        const auto c = static_cast<unsigned char>(text[i]);
        if (where != ControlEscapes::terminal &&
            (c == '\\' || c == '\t' || c == '\r' || c == '\n')) {
            out += '\\';
            out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\r' ? 'r' : 'n';
        } else if (c == 0xE2) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == 0xC2) {
            const auto tail = static_cast<unsigned char>(text[++i]);
            out.append("\\u00").push_back(HEX[tail >> 4]);
            out += HEX[tail & 0xF];
        } else {
            out.append("\\x").push_back(HEX[c >> 4]);
            out += HEX[c & 0xF];
        }
        ++i;
    }
}

std::string escape_controls(std::string_view text, ControlEscapes where) {
    std::string out;
    append_escaped_controls(out, text, where);
    return out;
}

}  // namespace pelworth
