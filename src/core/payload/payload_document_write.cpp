/*
 * Turns a Value tree into text by appending to a string the caller owns. There are three layouts:
 * compact JSON in stored member order, indented JSON with sorted keys, and a value text that
 * spells constants as None, True and False. Each layout recurses into containers, and the indented
 * one hands scalars and empty containers to the compact writer. In value text a string is bare at
 * the top but quoted inside a container, so append_value_text and append_quoted_form call each
 * other. The functions that return a string start an empty one and pass it to the matching append
 * function.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/payload/json_string_bytes.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Takes four bits at a time from the highest wanted digit down, so short values are padded with
// zeros: 0xE9 with 4 digits uses shifts 12, 8, 4, 0 and gives 00e9. Bits above the wanted digits
// are dropped, so the caller picks a width that holds the value.
void append_hex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += HEX_DIGITS[(value >> shift) & 0xF];
}

void append_integer(std::string& out, std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The shortest decimal that reads back as `d`, laid out as fixed digits for decimal exponents
// from -4 to 15 and as mantissa and exponent otherwise.
void append_float(std::string& out, double d) {
    // The value must be finite, because the code below relies on finding an 'e'; both callers deal
    // with NaN and infinity first. The longest shortest-form double, such as
    // -2.2250738585072014e-308, takes 24 characters.
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const std::string_view text(buffer, result.ptr - buffer);
    const std::size_t e = text.find('e');
    const bool negative = text[0] == '-';
    // Gathers the mantissa without sign or point, so the value is the first digit, a point, the
    // other digits, times ten to the exponent: 1.25e+02 gives "125" and exponent 2.
    std::string digits;
    for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // std::from_chars reads a minus sign but refuses a plus, so a plus is stepped over and a minus
    // is left in.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    if (negative) out += '-';
    if (exponent >= -4 && exponent < 16) {
        // The first digit stands -exponent places after the point, so one zero fewer goes before
        // it: 1.25e-03 has digits "125", gets two zeros and becomes 0.00125.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
            return;
        }
        // An exponent of n means n + 1 digits before the point. For 1e+03 the single digit is
        // padded to four and ".0" follows, giving 1000.0; for 1.25e+01 the digits split after two,
        // giving 12.5. The ".0" keeps a whole double distinct from an integer in the text.
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integer_digits) {
            out += digits;
            out.append(integer_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integer_digits);
            out += '.';
            out.append(digits, integer_digits);
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    // The sign is already written, so only the magnitude follows, with at least two digits: 1e-05,
    // 1e+16, 1e+100.
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    append_integer(out, magnitude);
}

// NaN and the infinities have no spelling in standard JSON, and append_float cannot lay them out,
// so they are written as bare words here.
void append_json_number(std::string& out, double d) {
    if (std::isnan(d))
        out += "NaN";
    else if (std::isinf(d))
        out += d < 0 ? "-Infinity" : "Infinity";
    else
        append_float(out, d);
}

// ASCII is settled without asking ICU, and the space counts as printable there. Other space
// separators, such as U+00A0, do not, so append_quoted_text escapes them and they stay visible.
bool is_printable(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_quoted_text(std::string& out, std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Single quotes are the default; double quotes are used only when that avoids escaping: it's
    // becomes "it's". Text with both kinds stays in single quotes, and its single quotes get a
    // backslash.
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = utf8::next_code_point(text, pos);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == ' ' || is_printable(cp)) {
            // Copies the original bytes of the code point, from where it started to where decoding
            // moved `pos`, so nothing is encoded again.
            out.append(text, start, pos - start);
        } else if (cp <= 0xFF) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else if (cp <= 0xFFFF) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            out += "\\U";
            append_hex(out, cp, 8);
        }
    }
    out += quote;
}

// Used for values inside containers, where quotes tell the string '1' from the number 1. Anything
// but a string reads the same as at the top level.
void append_quoted_form(std::string& out, const Value& value) {
    if (const auto* text = value.as<std::string>())
        append_quoted_text(out, *text);
    else
        append_value_text(out, value);
}

void append_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 4, ' ');
}

void append_indented(std::string& out, const Value& value, int level) {
    // An empty array fails this test and an empty object the next one, so both reach the compact
    // writer and come out as [] and {} on one line.
    if (const auto* array = value.as<Value::Array>(); array && !array->empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            append_indent(out, level + 1);
            append_indented(out, (*array)[i], level + 1);
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        append_indent(out, level);
        out += ']';
    } else if (const auto* object = value.as<Value::Object>(); object && !object->empty()) {
        // Pointers are sorted instead of members, which leaves the const value untouched and
        // copies no subtree. The parent has already indented the line on which a nested container
        // opens, so only inner lines and the closing bracket are indented here.
        std::vector<const Member*> sorted;
        sorted.reserve(object->size());
        for (const Member& m : *object) sorted.push_back(&m);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Member* a, const Member* b) { return a->key < b->key; });
        out += "{\n";
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            append_indent(out, level + 1);
            append_json_string(out, sorted[i]->key);
            out += ": ";
            append_indented(out, sorted[i]->value, level + 1);
            out += i + 1 < sorted.size() ? ",\n" : "\n";
        }
        append_indent(out, level);
        out += '}';
    } else {
        append_compact_json(out, value);
    }
}

}  // namespace

// Alternates between copying a whole run of bytes that need no change and decoding the one code
// point that ended the run. The table is indexed by unsigned char because a plain char may be
// negative for bytes from 0x80 up.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        while (pos < text.size() && WRITTEN_AS_IS[static_cast<unsigned char>(text[pos])]) ++pos;
        out.append(text.data() + start, pos - start);
        if (pos == text.size()) break;
        const char32_t cp = utf8::next_code_point(text, pos);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (cp > 0xFFFF) {
                    const char32_t v = cp - 0x10000;
                    out += "\\u";
                    append_hex(out, 0xD800 + (v >> 10), 4);
                    out += "\\u";
                    append_hex(out, 0xDC00 + (v & 0x3FF), 4);
                } else {
                    out += "\\u";
                    append_hex(out, cp, 4);
                }
        }
    }
    out += '"';
}

// The last branch has no type test and reads keys and values, so it serves objects; a new
// alternative in the variant needs its own branch before it.
void append_compact_json(std::string& out, const Value& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                append_integer(out, v);
            } else if constexpr (std::is_same_v<T, Value::BigInteger>) {
                // The digits are kept as text and copied, so an integer too large for 64 bits
                // loses no precision.
                out += v.digits;
            } else if constexpr (std::is_same_v<T, double>) {
                append_json_number(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_json_string(out, v);
            } else if constexpr (std::is_same_v<T, Value::Array>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    append_compact_json(out, v[i]);
                }
                out += ']';
            } else {
                out += '{';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    append_json_string(out, v[i].key);
                    out += ": ";
                    append_compact_json(out, v[i].value);
                }
                out += '}';
            }
        },
        value.data);
}

void append_value_text(std::string& out, const Value& value) {
    std::visit(
        [&out, &value](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "None";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, double>) {
                // The lower-case nan and inf differ from the JSON spellings, so append_json_number
                // cannot be shared here.
                if (std::isnan(v))
                    out += "nan";
                else if (std::isinf(v))
                    out += v < 0 ? "-inf" : "inf";
                else
                    append_float(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<T, Value::Array>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    append_quoted_form(out, v[i]);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, Value::Object>) {
                out += '{';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    append_quoted_text(out, v[i].key);
                    out += ": ";
                    append_quoted_form(out, v[i].value);
                }
                out += '}';
            } else {
                // Both kinds of integer end up here, as their text is the same in JSON. The whole
                // `value` is passed because the compact writer visits the variant itself.
                append_compact_json(out, value);
            }
        },
        value.data);
}

std::string compact_json(const Value& value) {
    std::string out;
    append_compact_json(out, value);
    return out;
}

// Starts at level 0, so the outer brackets stand at the margin; no newline follows the last one.
std::string indented_json(const Value& value) {
    std::string out;
    append_indented(out, value, 0);
    return out;
}

std::string value_text(const Value& value) {
    std::string out;
    append_value_text(out, value);
    return out;
}

std::string quoted_form(const Value& value) {
    std::string out;
    append_quoted_form(out, value);
    return out;
}

}  // namespace pelworth
