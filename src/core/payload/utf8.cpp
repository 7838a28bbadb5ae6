/*
 * Checks, decodes, encodes and pads UTF-8, with no state kept between calls. One check of a single
 * sequence drives the scan for the first broken byte, and the repair repeats that scan on what is
 * left of the text. The decoder does no checking of its own, so text from outside has to pass the
 * scan or the repair first. Lengths are counted in code points, not in bytes or screen columns.
 */
#include "core/payload/utf8.h"

#include <cstdint>
#include <cstring>

namespace pelworth::utf8 {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence starting at `pos`, or 0 when it is not valid UTF-8.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF can only continue a sequence, and 0xC0 or 0xC1 could only spell a value below
    // 0x80 in two bytes, which is overlong.
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return left >= 2 && is_continuation(at(1)) ? 2 : 0;
    if (lead < 0xF0) {
        if (left < 3 || !is_continuation(at(1)) || !is_continuation(at(2))) return 0;
        if (lead == 0xE0 && at(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && at(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (lead < 0xF5) {
        if (left < 4 || !is_continuation(at(1)) || !is_continuation(at(2)) ||
            !is_continuation(at(3)))
            return 0;
        if (lead == 0xF0 && at(1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && at(1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

std::optional<std::size_t> first_invalid_byte(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Eight bytes at a time while all are ASCII, as telemetry nearly always is.
        std::uint64_t eight = 0;
        while (pos + sizeof eight <= text.size()) {
            // The copy allows any alignment of `pos`, and byte order does not matter because the
            // mask tests the same bit in all eight bytes.
            std::memcpy(&eight, text.data() + pos, sizeof eight);
            if ((eight & 0x8080808080808080ULL) != 0) break;
            pos += sizeof eight;
        }
        // The block loop may have eaten the text exactly to its end, where text[pos] would no
        // longer be a byte of it.
        if (pos == text.size()) break;
        // Takes single ASCII bytes: those ahead of the byte that stopped the block loop, or a tail
        // shorter than eight.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t length = sequence_length(text, pos);
        if (length == 0) return pos;
        pos += length;
    }
    return std::nullopt;
}

// Needs a whole valid sequence at `pos`, as the lead byte alone decides how many bytes are read.
// 0xE2 0x82 0xAC gives 0x2000 | 0x80 | 0x2C = 0x20AC and moves `pos` by 3.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    char32_t cp;
    std::size_t length;
    if (lead < 0x80) {
        cp = lead;
        length = 1;
    } else if (lead < 0xE0) {
        cp = ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        length = 2;
    } else if (lead < 0xF0) {
        cp = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        length = 3;
    } else {
        cp = ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
             (byte(3) & 0x3Fu);
        length = 4;
    }
    pos += length;
    return cp;
}

// Expects a code point up to U+10FFFF that is no surrogate. U+00E9 becomes 0xC3 (0xC0 | 3) and
// 0xA9 (0x80 | 0x29).
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Each valid sequence has exactly one byte that is not a continuation, so counting those counts
// code points without decoding.
std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += !is_continuation(static_cast<unsigned char>(c));
    return count;
}

// A two-byte "é" at width 4 counts as one and gets three blanks.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    const std::size_t length = code_point_count(text);
    if (length < width) out.append(width - length, ' ');
}

}  // namespace pelworth::utf8

namespace pelworth::utf8 {

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (const auto bad = first_invalid_byte(text)) {
        out.append(text.substr(0, *bad)).append("\xEF\xBF\xBD");
        // Drops just the one bad byte, so the bytes after it are judged afresh. A three-byte
        // sequence cut off after two bytes therefore leaves two replacement marks.
        text.remove_prefix(*bad + 1);
    }
    out.append(text);
    return out;
}

}  // namespace pelworth::utf8
