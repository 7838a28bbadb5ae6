#include "core/payload/control_text.h"

#include <algorithm>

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

bool needs_escape(std::string_view text, std::size_t i, ControlEscapes where) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2) return where == ControlEscapes::one_line && is_line_separator(text, i);
    if (c == '\n' || c == '\t') return where != ControlEscapes::terminal;
    if (c == '\\') return where == ControlEscapes::log_field;
    return c < 0x20 || c == 0x7F || is_c1_tail(text, i);
}

}  // namespace

std::string escape_controls(std::string_view text, ControlEscapes where) {
    std::size_t i = 0;
    while (i < text.size() && !needs_escape(text, i, where)) ++i;
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(text, i, where)) {
            out += text[i];
        } else if (where != ControlEscapes::terminal &&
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
    }
    return out;
}

}  // namespace pelworth
