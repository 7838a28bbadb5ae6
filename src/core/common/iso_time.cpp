/*
 * Splits a millisecond count into whole seconds, formatted by strftime, and a remainder appended
 * by hand as three digits.
 */
#include "core/common/iso_time.h"

#include <ctime>

namespace pelworth {

void append_iso_time(std::string& out, std::int64_t time_ms) {
    // Rounds down before 1970 too, which keeps the remainder within 0 to 999: -1 gives second -1
    // and 999 ms.
    const std::int64_t seconds = time_ms >= 0 ? time_ms / 1000 : (time_ms - 999) / 1000;
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    out.append(text, length);
    const auto millis = static_cast<int>(time_ms - seconds * 1000);
    out += '.';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    out += 'Z';
}

}  // namespace pelworth
