/*
 * Splits the handling of a number token into its extent, its value and whether its text can be
 * copied unchanged. read_number checks the grammar and finds the length in one pass without
 * converting anything, and written_as_is asks it about a whole token. number_value does the
 * conversion, and turns to out_of_range_double when a decimal does not fit. The functions share no
 * state, but those that take a token expect it to be cut out already and not empty.
 */
#include "core/payload/json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace pelworth {

namespace {

// from_chars reports too large and too small alike and leaves its result unset, so the decimal
// place of the first nonzero digit plus the exponent decides: 0.001e400 gives -3 + 400, hence
// infinity, and 1e-400 gives 0 - 400, hence zero. The sign is kept, also on zero.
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
        // The cap of 2^40 keeps an exponent of any length from overflowing the sum.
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

}  // namespace

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One scan settles both the token's length and whether its compact form is its text as it
// stands: an integer that surely fits in 64 bits (but -0), or a decimal without exponent of at
// most 15 digits (which a double gives back as written) with no trailing zero (but the ".0" the
// compact form itself writes) and at most three zeros after "0.".
NumberToken read_number(std::string_view text, std::size_t pos) {
    const char* const start = text.data() + pos;
    const char* const end = text.data() + text.size();
    const char* p = start;
    const auto digits = [&p, end] {
        const char* const first = p;
        while (p < end && is_digit(*p)) ++p;
        return static_cast<std::size_t>(p - first);
    };
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const integer = p;
    // A leading zero ends the integer part, so "012" is read as a number of length 1.
    if (p < end && *p == '0')
        ++p;
    else if (digits() == 0)
        return {};
    const auto integer_digits = static_cast<std::size_t>(p - integer);
    // 18 digits stay below the 64-bit limit of about 9.22e18. "-0" is excluded because an integer
    // would lose its sign; a fraction decides anew below.
    bool as_is = integer_digits <= 18 && !(negative && *integer == '0');
    if (p < end && *p == '.') {
        const char* const fraction = ++p;
        const std::size_t fraction_digits = digits();
        if (fraction_digits == 0) return {};
        // The order of the tests matters: "1.0" has to pass before the trailing zero rejects
        // "1.50". For "0.0001" the first nonzero digit is at offset 3 and passes; "0.00001" has it
        // at 4 and does not.
        if (integer_digits + fraction_digits > 15)
            as_is = false;
        else if (fraction_digits == 1 && *fraction == '0')
            as_is = true;
        else if (p[-1] == '0')
            as_is = false;
        else if (*integer == '0')
            as_is = std::find_if(fraction, p, [](char c) { return c != '0'; }) - fraction <= 3;
        else
            as_is = true;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (digits() == 0) return {};
        as_is = false;
    }
    return {static_cast<std::size_t>(p - start), as_is};
}

// Goes by digit counts alone, without converting: more than 300 integer digits, or three or more
// exponent digits, the sign not counted.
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
    // These names hold no point or e, so further down they would end up as big integers.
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
    // Fails for 9223372036854775808, one past the largest 64-bit integer, which is then kept as
    // its digits.
    if (std::from_chars(first, last, i).ec == std::errc{}) return Value(i);
    return Value(Value::BigInteger{std::string(token)});
}

// The length must match too, or "12x" would pass on its first two characters.
bool written_as_is(std::string_view token) {
    const NumberToken read = read_number(token, 0);
    return read.length == token.size() && read.as_is;
}

}  // namespace pelworth
