#include <gtest/gtest.h>

#include "core/payload/json_prefix.h"
#include "core/payload/payload_document.h"

using namespace pelworth;

namespace {

// Every start of these texts, cut at every byte, is made a document that parses; the whole text
// is kept whole, and text cut inside a string keeps its whole characters.
TEST(JsonPrefix, EveryStartOfATextIsMadeADocument) {
    const std::string texts[] = {
        R"({"date": "2026-12-16 12:00:00", "battery": -12.5e2, "ok": true, "none": null, )"
        R"("list": [1, [2, 3], {"a": "x"}, []], "nested": {"b": {"c": [false]}}, )"
        "\"text\": \"caf\xC3\xA9 \xF0\x9F\x98\x80 \\\"q\\\" \\\\ \\u00e9 \\uD83D\\uDE00\", "
        R"("nan": NaN, "inf": -Infinity, "last": 7})",
        R"([{"a": 1}, "two", 3.25, [[]], {}])",
        R"("a top-level text \n")",
    };
    for (const std::string& text : texts) {
        for (std::size_t length = 1; length <= text.size(); ++length) {
            const std::string closed = closed_json_prefix(std::string_view(text).substr(0, length));
            EXPECT_NO_THROW(parse_document(closed)) << length << ": " << closed;
        }
        EXPECT_EQ(closed_json_prefix(text), text);
    }
    EXPECT_EQ(closed_json_prefix(R"({"date": "d", "blob": "bbbb)"),
              R"({"date": "d", "blob": "bbbb"})");
    EXPECT_EQ(closed_json_prefix("{\"t\": \"caf\xC3"), "{\"t\": \"caf\"}");
    EXPECT_EQ(closed_json_prefix(R"({"t": "a\u00)"), R"({"t": "a"})");
    EXPECT_EQ(closed_json_prefix(R"({"n": [1, 23)"), R"({"n": [1]})");
    EXPECT_EQ(closed_json_prefix(R"({"a": 1, "bl)"), R"({"a": 1})");
    // A payload that is not JSON makes text that the parse refuses, and nothing worse.
    for (const char* text : {"]]]", "}{", "not json"})
        EXPECT_ANY_THROW(parse_document(closed_json_prefix(text))) << text;
}

}  // namespace
