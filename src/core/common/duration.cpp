/*
 * Converts between duration texts and milliseconds, through a double when reading and whole
 * divisions when writing, so "1.5min" is read as 90000 ms and written as "90s".
 */
#include "core/common/duration.h"

#include <charconv>
#include <cmath>

namespace pelworth {

std::optional<std::chrono::milliseconds> duration_named(std::string_view text) {
    double scale = 0;
    // "ms" is tried before "s" because "500ms" ends with both.
    for (const auto& [unit, ms] : {std::pair{"ms", 1.0}, {"min", 60000.0}, {"s", 1000.0}}) {
        if (text.ends_with(unit)) {
            text.remove_suffix(std::string_view(unit).size());
            scale = ms;
            break;
        }
    }
    if (scale == 0 || text.empty() || text.front() == '+' || text.front() == '-') return {};
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also reads "inf" and "nan", and it may stop early, as at the x of "5xs".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return {};
    const double ms = std::round(number * scale);
    // Compared while still a double, so the cast below only gets values that fit.
    if (ms > 24 * 3600 * 1000.0) return {};
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::string duration_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + "min";
    if (ms != 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

}  // namespace pelworth
