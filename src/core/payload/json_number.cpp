#include "core/payload/json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace pelworth {

namespace {

double out_of_range_double(std::string_view token) {
    const bool negative = token[0] == '-';
    const std::string_view body = token.substr(negative ? 1 : 0);
    const std::size_t e = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exponent_text = body.substr(e + 1);
        const bool exponent_negative = exponent_text[0] == '-';
        if (exponent_text[0] == '+' || exponent_text[0] == '-') exponent_text.remove_prefix(1);
        for (const char c : exponent_text)
            exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
        if (exponent_negative) exponent = -exponent;
    }
    const std::size_t point = mantissa.find('.');
    const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    const std::size_t first_significant = mantissa.find_first_of("123456789");
    long long magnitude = 0;
    if (first_significant != std::string_view::npos) {
        magnitude = first_significant < integer_digits
                        ? static_cast<long long>(integer_digits - first_significant) - 1
                        : -static_cast<long long>(first_significant - integer_digits);
    }
    const double result = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

}  // namespace

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t json_number_length(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i >= text.size()) return 0;
    if (text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return 0;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    return i - pos;
}

bool is_oversized_number(std::string_view token) {
    std::size_t i = token[0] == '-' ? 1 : 0;
    const std::size_t integer_start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    if (i - integer_start > 300) return true;
    const std::size_t e = token.find_first_of("eE");
    if (e == std::string_view::npos) return false;
    std::size_t exponent_start = e + 1;
    if (exponent_start < token.size() &&
        (token[exponent_start] == '+' || token[exponent_start] == '-'))
        ++exponent_start;
    return token.size() - exponent_start >= 3;
}

Value number_value(std::string_view token) {
    if (token == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
    if (token == "Infinity") return Value(std::numeric_limits<double>::infinity());
    if (token == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
    const char* first = token.data();
    const char* last = first + token.size();
    // Not find_first_of, which would search the three characters once for every digit.
    if (std::any_of(token.begin(), token.end(),
                    [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
        double d = 0;
        const auto result = std::from_chars(first, last, d);
        if (result.ec == std::errc::result_out_of_range) d = out_of_range_double(token);
        return Value(d);
    }
    std::int64_t i = 0;
    if (std::from_chars(first, last, i).ec == std::errc{}) return Value(i);
    return Value(Value::BigInteger{std::string(token)});
}

// Whether a number's compact form is its text as it stands, which spares reading it and writing
// it again: an integer that surely fits in 64 bits (but -0), or a decimal without exponent of at
// most 15 digits (which a double gives back as written) with no trailing zero (but the ".0" the
// compact form itself writes) and at most three zeros after "0.".
bool written_as_is(std::string_view token) {
    const std::string_view body = token.substr(token.starts_with('-') ? 1 : 0);
    const std::size_t point = body.find('.');
    const std::string_view integer = body.substr(0, point);
    if (integer.empty() || !all_digits(integer)) return false;
    if (point == std::string_view::npos) return integer.size() <= 18 && token != "-0";
    const std::string_view fraction = body.substr(point + 1);
    if (fraction.empty() || !all_digits(fraction) || integer.size() + fraction.size() > 15)
        return false;
    if (fraction == "0") return true;
    if (fraction.back() == '0') return false;
    return integer != "0" || fraction.find_first_not_of('0') <= 3;
}

}  // namespace pelworth
