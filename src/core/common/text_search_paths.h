#pragma once

#include <cstddef>
#include <string_view>

namespace pelworth::text_search {

// The ways `find_text` searches, each for every input, so that a test can hold each one against
// the standard search whichever the machine picks. `find_text` checks the arguments first.

// Whether `count` bytes at `a` and at `b` are the same. Written out rather than a call to memcmp,
// which cost more than the compare for the few bytes between a candidate's first and last. Static,
// so that each file has its own copy, built for its own instruction set.
static inline bool same_bytes(const char* a, const char* b, std::size_t count) {
    const auto word = [](const char* at) {
        unsigned long long bytes;
        __builtin_memcpy(&bytes, at, sizeof bytes);
        return bytes;
    };
    const auto half = [](const char* at) {
        unsigned bytes;
        __builtin_memcpy(&bytes, at, sizeof bytes);
        return bytes;
    };
    if (count >= 8) {
        for (std::size_t i = 0; i + 8 < count; i += 8)
            if (word(a + i) != word(b + i)) return false;
        return word(a + count - 8) == word(b + count - 8);
    }
    if (count >= 4) return half(a) == half(b) && half(a + count - 4) == half(b + count - 4);
    for (std::size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// One candidate at a time.
std::size_t each(std::string_view bytes, std::string_view text, std::size_t from);

#ifdef __x86_64__
// Sixteen candidates a step, with what every x86-64 has.
std::size_t sse2(std::string_view bytes, std::string_view text, std::size_t from);
// Thirty-two a step. Built in a file of its own for AVX2, so that no other code is built for an
// instruction set that the machine may lack; call it only where `has_avx2()`.
std::size_t avx2(const char* bytes, std::size_t size, const char* text, std::size_t length,
                 std::size_t from);
bool has_avx2();
#endif

}  // namespace pelworth::text_search
