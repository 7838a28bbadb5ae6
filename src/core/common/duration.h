#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelworth {

// "500ms", "2s", "1.5min": a number, then ms, s or min. None for any other text, a negative
// number or more than a day.
std::optional<std::chrono::milliseconds> duration_named(std::string_view text);
// The shortest of those forms that reads back as the same duration: "500ms", "2s", "3min".
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace pelworth
