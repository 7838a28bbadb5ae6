#include "core/common/text_search.h"

#include "core/common/text_search_paths.h"

#ifdef __x86_64__
#include <emmintrin.h>
#endif

namespace pelworth {

namespace text_search {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool holds_rest(const char* candidate, std::string_view text) {
    return text.size() < 3 || same_bytes(candidate + 1, text.data() + 1, text.size() - 2);
}

}  // namespace

std::size_t each(std::string_view bytes, std::string_view text, std::size_t from) {
    const std::size_t end = bytes.size() - text.size() + 1;
    for (std::size_t at = from; at < end; ++at)
        if (bytes[at] == text.front() && bytes[at + text.size() - 1] == text.back() &&
            holds_rest(bytes.data() + at, text))
            return at;
    return npos;
}

#ifdef __x86_64__
// Each candidate's first and last bytes compared at once. The last step is the last full sixteen,
// its candidates already seen masked off, so that a short payload costs a step or two rather than
// a byte-by-byte tail.
std::size_t sse2(std::string_view bytes, std::string_view text, std::size_t from) {
    constexpr std::size_t WIDTH = 16;
    const std::size_t length = text.size();
    const std::size_t end = bytes.size() - length + 1;  // candidates start before this
    if (end - from < WIDTH) return each(bytes, text, from);
    const __m128i first = _mm_set1_epi8(text.front());
    const __m128i last = _mm_set1_epi8(text.back());
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    };
    const auto step = [&](std::size_t at, std::size_t seen) {
        auto both =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi8(load(at), first), _mm_cmpeq_epi8(load(at + length - 1), last)))) &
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

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace text_search

std::size_t find_text(std::string_view bytes, std::string_view text, std::size_t from) {
    if (from > bytes.size() || bytes.size() - from < text.size()) return std::string_view::npos;
    if (text.empty()) return from;
#ifdef __x86_64__
    if (text.size() >= 2) {
        // Fewer than a step of candidates go sixteen at a time.
        if (bytes.size() - text.size() + 1 - from >= 32 && text_search::has_avx2())
            return text_search::avx2(bytes.data(), bytes.size(), text.data(), text.size(), from);
        return text_search::sse2(bytes, text, from);
    }
#endif
    return text_search::each(bytes, text, from);
}

}  // namespace pelworth
