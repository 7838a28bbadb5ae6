#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/common/text_search.h"

using namespace pelworth;

namespace {

// Against the standard search over every length around the vector widths, every start and texts
// from one byte to longer than a step, in bytes from a small alphabet so that near misses (first
// and last bytes equal, the middle not) are everywhere.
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
                for (std::size_t from = 0; from <= length + 1; from += 1 + length / 7)
                    ASSERT_EQ(find_text(bytes, text, from),
                              std::string_view(bytes).find(text, from))
                        << '"' << bytes << "\" \"" << text << "\" from " << from;
            }
        }
    }
    EXPECT_EQ(find_text("abc", "", 2), 2u);
    EXPECT_EQ(find_text("abc", "", 4), std::string_view::npos);
}

}  // namespace
