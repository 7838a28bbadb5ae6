// Built with -mavx2 and called only on a machine that has it. It uses intrinsics and static
// functions alone: an inline function of a shared header built here for AVX2 could be the copy
// that the linker keeps for the whole program.
#include <immintrin.h>

#include <cstddef>

#include "core/common/text_search_paths.h"

namespace pelworth::text_search {

// As the sixteen-a-step search, thirty-two candidates a step; at least that many are given.
std::size_t avx2(const char* bytes, std::size_t size, const char* text, std::size_t length,
                 std::size_t from) {
    constexpr std::size_t WIDTH = 32;
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    const std::size_t end = size - length + 1;  // candidates start before this
    const __m256i first = _mm256_set1_epi8(text[0]);
    const __m256i last = _mm256_set1_epi8(text[length - 1]);
    const auto load = [bytes](std::size_t at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    };
    const auto step = [&](std::size_t at, std::size_t seen) {
        auto both = static_cast<unsigned>(_mm256_movemask_epi8(
                        _mm256_and_si256(_mm256_cmpeq_epi8(load(at), first),
                                         _mm256_cmpeq_epi8(load(at + length - 1), last)))) &
                    ~static_cast<unsigned>((1ull << seen) - 1);
        for (; both != 0; both &= both - 1) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(both));
            if (length < 3 || same_bytes(bytes + candidate + 1, text + 1, length - 2))
                return candidate;
        }
        return npos;
    };
    std::size_t at = from;
    for (; at + WIDTH <= end; at += WIDTH)
        if (const std::size_t found = step(at, 0); found != npos) return found;
    return at == end ? npos : step(end - WIDTH, at - (end - WIDTH));
}

}  // namespace pelworth::text_search
