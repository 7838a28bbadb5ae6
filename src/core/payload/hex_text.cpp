/*
 * Converts bytes to hexadecimal text and back, a pair of digits at a time, with a strict reader
 * that throws at the first character that does not fit.
 */
#include "core/payload/hex_text.h"

#include <cctype>

#include "core/common/error.h"

namespace pelworth {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_of(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xC3 would be negative and index outside DIGITS.
        const auto byte = static_cast<unsigned char>(c);
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xF];
    }
    return out;
}

std::string bytes_from_hex(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size();) {
        // Blanks are skipped only where a pair would start, so "4 1" fails at character 2.
        if (std::isspace(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
            continue;
        }
        const int high = digit_value(text[at]);
        const int low = at + 1 < text.size() ? digit_value(text[at + 1]) : -1;
        if (high < 0 || low < 0) {
            // Points past the end when the text stops after a high digit, as in "414", which picks
            // the second message.
            const std::size_t wrong = high < 0 ? at : at + 1;
            throw PayloadError(wrong < text.size()
                                   ? "Not hex at character " + std::to_string(wrong + 1)
                                   : "Not hex: the last byte has one digit");
        }
        out += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return out;
}

}  // namespace pelworth
