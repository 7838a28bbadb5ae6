#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pelworth {

// A payload whose placeholders are filled in anew for each message of a repeat: {{seq}} (1, 2,
// ...), {{now}} (ISO 8601 UTC with milliseconds), {{epoch_ms}} and {{random:LOW:HIGH}} (a whole
// number in that range). Any other text in braces stays as it is.
class PayloadTemplate {
  public:
    // Throws PayloadError for a {{random:...}} whose bounds are not whole numbers, LOW not above
    // HIGH.
    explicit PayloadTemplate(std::string_view text);

    std::string fill(std::uint64_t seq, std::chrono::system_clock::time_point now);

  private:
    enum class Kind { text, seq, now, epoch_ms, random };
    struct Piece {
        Kind kind;
        std::string text;
        long long low = 0;
        long long high = 0;
    };
    std::vector<Piece> pieces_;
    std::mt19937_64 random_{std::random_device{}()};
};

// The moment as 2026-12-16T17:30:00.123Z.
std::string iso_utc_ms(std::chrono::system_clock::time_point moment);

}  // namespace pelworth
