#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pelworth {

// The bytes a JSON string literal holds as they are in the compact form: printable ASCII but the
// quote and the backslash. The writer and the straight compaction share it.
inline constexpr std::array<bool, 256> WRITTEN_AS_IS = [] {
    std::array<bool, 256> as_is{};
    for (int c = 0x20; c < 0x7F; ++c) as_is[c] = c != '"' && c != '\\';
    return as_is;
}();

// The first byte at or after `at` that WRITTEN_AS_IS does not hold, or text.size(). Eight bytes
// at a time while none needs a look, since nearly every byte of telemetry does not.
inline std::size_t skip_written_as_is(std::string_view text, std::size_t at) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ONES = 0x0101010101010101;
        constexpr std::uint64_t HIGHS = 0x8080808080808080;
        const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
        while (at + 8 <= text.size()) {
            std::uint64_t bytes;
            std::memcpy(&bytes, text.data() + at, 8);
            const std::uint64_t looked_at =
                has_zero(bytes ^ (ONES * '"')) | has_zero(bytes ^ (ONES * '\\')) |
                has_zero(bytes ^ (ONES * 0x7F)) | ((bytes - ONES * 0x20) & ~bytes & HIGHS) |
                (bytes & HIGHS);
            if (looked_at != 0)
                return at + static_cast<std::size_t>(std::countr_zero(looked_at)) / 8;
            at += 8;
        }
    }
    while (at < text.size() && WRITTEN_AS_IS[static_cast<unsigned char>(text[at])]) ++at;
    return at;
}

}  // namespace pelworth
