#include "core/common/text_search.h"

#include <string.h>

#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace pelworth {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool holds_rest(const char* candidate, std::string_view text) {
    return text.size() < 3 || std::memcmp(candidate + 1, text.data() + 1, text.size() - 2) == 0;
}

// Candidates one by one: fewer than a vector's width.
std::size_t find_each(std::string_view bytes, std::string_view text, std::size_t from) {
    const std::size_t end = bytes.size() - text.size() + 1;
    for (std::size_t at = from; at < end; ++at)
        if (bytes[at] == text.front() && bytes[at + text.size() - 1] == text.back() &&
            holds_rest(bytes.data() + at, text))
            return at;
    return npos;
}

#ifdef __x86_64__
// The vectors stay within the functions that `flatten` draws into `find_avx2`: none crosses a
// call, so the compiler's note that AVX changes how they would be passed does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// Sixteen candidates a step with what every x86-64 has; thirty-two with AVX2.
struct Sse2 {
    using Vector = __m128i;
    static constexpr std::size_t WIDTH = 16;
    static Vector splat(char c) { return _mm_set1_epi8(c); }
    static Vector load(const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    }
    // A bit for each lane where both pairs are equal.
    static unsigned both_equal(Vector a, Vector b, Vector c, Vector d) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(c, d))));
    }
};

struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t WIDTH = 32;
    __attribute__((target("avx2"))) static Vector splat(char c) { return _mm256_set1_epi8(c); }
    __attribute__((target("avx2"))) static Vector load(const char* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    __attribute__((target("avx2"))) static unsigned both_equal(Vector a, Vector b, Vector c,
                                                               Vector d) {
        return static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, b), _mm256_cmpeq_epi8(c, d))));
    }
};

// A vector's width of candidates a step: each one's first and last bytes compared at once. The
// last step is the last full width, its candidates already seen masked off, so that a short
// payload costs a step or two rather than a byte-by-byte tail.
template <typename Lanes>
std::size_t find_in_steps(std::string_view bytes, std::string_view text, std::size_t from) {
    constexpr std::size_t WIDTH = Lanes::WIDTH;
    const std::size_t length = text.size();
    const std::size_t end = bytes.size() - length + 1;  // candidates start before this
    if (end - from < WIDTH) return find_each(bytes, text, from);
    const auto first = Lanes::splat(text.front());
    const auto last = Lanes::splat(text.back());
    const auto step = [&](std::size_t at, std::size_t seen) {
        auto both = Lanes::both_equal(Lanes::load(bytes.data() + at), first,
                                      Lanes::load(bytes.data() + at + length - 1), last) &
                    ~((1u << seen) - 1);
        for (; both != 0; both &= both - 1) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(both));
            if (holds_rest(bytes.data() + candidate, text)) return candidate;
        }
        return npos;
    };
    std::size_t at = from;
    for (; at + WIDTH <= end; at += WIDTH)
        if (const std::size_t found = step(at, 0); found != npos) return found;
    return at == end ? npos : step(end - WIDTH, at - (end - WIDTH));
}

__attribute__((target("avx2"), flatten)) std::size_t find_avx2(std::string_view bytes,
                                                               std::string_view text,
                                                               std::size_t from) {
    return find_in_steps<Avx2>(bytes, text, from);
}

const bool HAS_AVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

std::size_t find_text(std::string_view bytes, std::string_view text, std::size_t from) {
    if (from > bytes.size() || bytes.size() - from < text.size()) return npos;
    if (text.empty()) return from;
#ifdef __x86_64__
    if (text.size() >= 2)
        return HAS_AVX2 ? find_avx2(bytes, text, from) : find_in_steps<Sse2>(bytes, text, from);
#endif
    return find_each(bytes, text, from);
}

}  // namespace pelworth
