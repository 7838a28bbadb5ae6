#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/common/text_search.h"
#include "core/common/text_search_paths.h"

using namespace pelworth;

namespace {

// Against the standard search over every length around the vector widths, every start and texts
// from one byte to longer than a step, in bytes from a small alphabet so that near misses (first
// and last bytes equal, the middle not) are everywhere. Each way of searching is held to it, not
// only the one this machine picks.
TEST(TextSearch, FindsWhatTheStandardSearchFinds) {
    std::mt19937 random(7);
    const auto text_of = [&](std::size_t length) {
        std::string text(length, 'a');
        for (char& c : text) c = "ab\"{:"[random() % 5];
        return text;
    };
    for (std::size_t length = 0; length <= 100; ++length) {
        for (int round = 0; round < 20; ++round) {
            const std::string bytes = text_of(length);
            for (const std::size_t size : {1, 2, 3, 5, 40}) {
                // Most texts are taken from the bytes themselves, so that there is a hit to find.
                std::string text = text_of(size);
                if (round % 3 != 0 && size <= length)
                    text = bytes.substr(random() % (length - size + 1), size);
                for (std::size_t from = 0; from <= length + 1; from += 1 + length / 7) {
                    const std::size_t expected = std::string_view(bytes).find(text, from);
                    ASSERT_EQ(find_text(bytes, text, from), expected)
                        << '"' << bytes << "\" \"" << text << "\" from " << from;
                    if (from + size > length) continue;  // the paths take what find_text checked
                    ASSERT_EQ(text_search::each(bytes, text, from), expected);
#ifdef __x86_64__
                    if (size < 2) continue;
                    ASSERT_EQ(text_search::sse2(bytes, text, from), expected)
                        << '"' << bytes << "\" \"" << text << "\" from " << from;
                    if (text_search::has_avx2() && length - size + 1 - from >= 32)
                        ASSERT_EQ(text_search::avx2(bytes.data(), length, text.data(), size, from),
                                  expected)
                            << '"' << bytes << "\" \"" << text << "\" from " << from;
#endif
                }
            }
        }
    }
    EXPECT_EQ(find_text("abc", "", 2), 2u);
    EXPECT_EQ(find_text("abc", "", 4), std::string_view::npos);
}

}  // namespace
