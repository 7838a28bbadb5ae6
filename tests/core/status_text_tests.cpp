/*
 * Checks how a status document becomes text and how a line of that text leads back to numbers.
 * render_status() writes the parsed document into a string, shown_part() shortens text by total
 * bytes and by line, and plottable_on_line() finds the numeric members behind one shown line.
 */
#include <gtest/gtest.h>

#include "core/common/error.h"
#include "core/monitor/status_text.h"

using namespace pelworth;

namespace {

TEST(StatusText, RendersMembersAndCountsAllThatIsCut) {
    std::string rendered;
    render_status(parse_document(R"({"date": "d", "list": [{"id": 1}, {"id": 2}], "n": [1, 2]})"),
                  rendered);
    // Values start after 30 characters: "date" takes 4, the colon 1, and 29 - 4 = 25 spaces fill
    // the rest.
    const auto key = [](const std::string& k) { return k + ":" + std::string(29 - k.size(), ' '); };
    EXPECT_EQ(rendered, key("date") + "d\n" + key("list") + "\n   " + key("id") + "1\n\n   " +
                            key("id") + "2\n" + key("n") + "[1, 2]\n");
    EXPECT_EQ(shown_part(rendered, 1000), rendered);
    EXPECT_EQ(shown_part("abcdef", 4), "abcd\n[2 more bytes not shown]\n");
    // A cut never splits a character: é is two bytes.
    EXPECT_EQ(shown_part("aéb", 2), "a\n[3 more bytes not shown]\n");
    // Long lines are cut as well, each with its own note; the last note still counts what the
    // whole cut left out.
    EXPECT_EQ(shown_part("k: abcdef\nk: éé\nshort\n", 100, 5),
              "k: ab [4 more bytes on this line not shown]\nk: \xC3\xA9 [2 more bytes on this line "
              "not shown]\nshort\n");
    // Both limits apply here. The first 7 of 14 bytes give "k: abcd", the line limit of 5 leaves
    // "k: ab", so 2 bytes are noted for the line and 14 - 7 = 7 for the whole.
    EXPECT_EQ(shown_part("k: abcdef\nnext", 7, 5),
              "k: ab [2 more bytes on this line not shown]\n[7 more bytes not shown]\n");

    // The 2 in the list is no object, so rendering throws, and the lines written before it stay in
    // the string.
    std::string partial;
    EXPECT_THROW(render_status(parse_document(R"({"a": 1, "list": [{"id": 1}, 2]})"), partial),
                 PayloadError);
    EXPECT_EQ(partial, key("a") + "1\n" + key("list") + "\n   " + key("id") + "1\n\n");
}

TEST(StatusText, AStatusLineOffersTheNumbersItShows) {
    const Value document = parse_document(
        R"({"date": "d", "battery": 80, "ok": true, "position": {"lat": 1.5, "name": "x",
            "deep": {"alt": 3}}, "alarms": [{"id": 1}], "a: b": 2, "a": 1})");
    const auto offered = [&](const std::string& line) {
        std::vector<std::string> names;
        for (const MemberPath& path : plottable_on_line(document, line, 10))
            names.push_back(member_name(path));
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(offered("battery:" + std::string(22, ' ') + "80"), Names{"battery"});
    EXPECT_EQ(offered("ok:" + std::string(27, ' ') + "True"), Names{"ok"});
    EXPECT_EQ(offered("position: {'lat': 1.5, 'name': 'x', 'deep': {'alt': 3}}"),
              (Names{"position.lat", "position.deep.alt"}));
    EXPECT_EQ(offered("date:" + std::string(25, ' ') + "d"), Names{});
    EXPECT_EQ(offered("alarms:"), Names{});
    EXPECT_EQ(offered("   id:" + std::string(24, ' ') + "1"), Names{});
    // The line could also be the member "a: b" with the value 2; the name is expected to end at
    // the first colon.
    EXPECT_EQ(offered("a: b: 2"), Names{"a"});
    EXPECT_EQ(offered("typed by the user"), Names{});
}

}  // namespace
