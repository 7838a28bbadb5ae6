/*
 * Checks what goes into a publication without needing a broker: templates filled from a sequence
 * number and a time, bytes spelled as hex, message lists kept in a file, and MQTT 5 properties as
 * a stored value and as status lines. Many checks go there and back and compare with the start, so
 * writer and reader have to change together. Refusals are checked by exception type and by
 * wording, so rewording an error can fail a test. The tests that need files work in a temporary
 * folder of their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/common/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/payload_template.h"
#include "core/publish/message_library.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// The 042 at the end shows that milliseconds keep their leading zero when the time is written out.
const auto NOON =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'611'200'042));

TEST(PublishContent, TemplatesFillEachPlaceholderAndLeaveOtherBracesAlone) {
    struct Case {
        std::string text;
        std::uint64_t seq;
        std::string filled;
    };
    // Only the exact spelling counts as a placeholder: spaces inside the braces, an unknown name
    // or a missing end leave the text as typed. Both bounds of a random range belong to it, so 5:5
    // can only give 5.
    const Case cases[] = {
        {R"({"n": {{seq}}})", 7, R"({"n": 7})"},
        {"{{now}}", 1, "2026-06-16T12:00:00.042Z"},
        {"{{epoch_ms}}|{{seq}}{{seq}}", 3, "1781611200042|33"},
        {"{{random:5:5}}", 1, "5"},
        {"{{unknown}} {{ seq }} {{seq", 2, "{{unknown}} {{ seq }} {{seq"},
        {"{}{{}}}}{{", 1, "{}{{}}}}{{"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        PayloadTemplate filled(c.text);
        EXPECT_EQ(filled.fill(c.seq, NOON), c.filled) << c.text;
    }
    PayloadTemplate random("{{random:-3:3}}");
    // The set drops repeats, so equality shows two things at once: no draw fell outside -3 to 3,
    // and all seven values, both ends included, came up within 500 fills.
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) seen.insert(random.fill(1, NOON));
    EXPECT_EQ(seen, (std::set<std::string>{"-3", "-2", "-1", "0", "1", "2", "3"}));
    EXPECT_TRUE(std::regex_match(iso_utc_ms(std::chrono::system_clock::now()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST(PublishContent, ARandomPlaceholderWithoutTwoOrderedWholeNumbersIsRefused) {
    for (const char* text :
         {"{{random:9:1}}", "{{random:a:b}}", "{{random:1}}", "{{random:1.5:2}}", "{{random::}}"}) {
        try {
            // Nothing is filled here, so the constructor itself has to throw. A bad range is thus
            // reported before any message is made from the template.
            PayloadTemplate{text};
            ADD_FAILURE() << text;
        } catch (const PayloadError& e) {
            EXPECT_NE(std::string(e.what()).find("two whole numbers"), std::string::npos);
        }
    }
}

TEST(PublishContent, HexSpellsBytesTwoDigitsEachAndSaysWhereItIsNot) {
    // Blanks and line breaks may stand between bytes and both cases are read, while hex_of writes
    // lower case without gaps. The length 3 is spelled out because the first byte is zero, where a
    // plain C string would end.
    EXPECT_EQ(bytes_from_hex("00 ff\n7A"), std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(hex_of(std::string("\x00\xff\x7a", 3)), "00ff7a");
    EXPECT_EQ(bytes_from_hex(""), "");
    struct Case {
        const char* text;
        const char* error;
    };
    // Positions count from 1. In "a b" the a opens a byte and the space at 2 stands where its
    // second digit belongs. In "abc" all characters are hex digits, but ab makes a byte and c is
    // left alone, which has its own message.
    for (const Case& c :
         {Case{"0g", "Not hex at character 2"}, Case{"abc", "Not hex: the last byte has one digit"},
          Case{"a b", "Not hex at character 2"}, Case{"0x10", "Not hex at character 2"}}) {
        try {
            bytes_from_hex(c.text);
            ADD_FAILURE() << c.text;
        } catch (const PayloadError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// The values are ones that are easily lost on the way: a zero byte at the end, the largest 32-bit
// expiry, a name that occurs twice and a pair of empty strings. User properties therefore have to
// stay an ordered list; a map would merge the two sites.
MessageProperties every_property() {
    MessageProperties all;
    all.content_type = "application/json";
    all.payload_format = 1;
    all.response_topic = "replies/1";
    all.correlation_data = std::string("\x01\xfe\x00", 3);
    all.message_expiry_s = 4'294'967'295u;
    all.user_properties = {{"site", "north"}, {"site", "south"}, {"", ""}};
    return all;
}

TEST(PublishContent, ALibraryKeepsEveryMessageExactlyAndReadsBackAsSaved) {
    const auto folder = make_temp_dir("library");
    const std::vector<Publication> messages = {
        {.topic = "units/3/command", .payload = R"({"mode": "dock"})", .delivery = {1, false}},
        {.topic = "raw", .payload = std::string("\x00\x9f\xff", 3), .delivery = {0, true}},
        {.topic = "broken",
         .payload = "{\"half\": \n\t",
         .delivery = {2, false},
         .properties = every_property()},
        {.topic = "empty", .payload = "", .delivery = {1, true}},
    };
    save_messages(folder / "commands.json", messages);
    EXPECT_EQ(open_messages(folder / "commands.json"), messages);
    const std::string text = read_file(folder / "commands.json");
    // The bytes 00 9f ff are not valid UTF-8, so a JSON string cannot carry them as they are. The
    // separate key tells the reader to decode hex.
    EXPECT_NE(text.find("\"payload_hex\": \"009fff\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"correlation_data_hex\": \"01fe00\""), std::string::npos) << text;

    // Saving again replaces the file whole and leaves nothing beside it.
    save_messages(folder / "commands.json", {messages.front()});
    EXPECT_EQ(open_messages(folder / "commands.json").size(), 1u);
    // Counts the entries in the folder, so a temporary file left over from saving would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(PublishContent, AFileThatIsNotALibraryIsRefusedNamingItAndWhy) {
    const auto folder = make_temp_dir("library");
    struct Case {
        std::string content;
        std::string reason;
    };
    const Case cases[] = {
        {"not json", "Cannot open "},
        {R"({"format": "other", "version": 1, "messages": []})", "not a file of Pelworth messages"},
        {R"({"format": "pelworth-messages", "version": 2, "messages": []})", "a newer Pelworth"},
        {R"({"format": "pelworth-messages", "version": 1})", "no \"messages\" list"},
        {R"({"format": "pelworth-messages", "version": 1, "messages": [{"payload": "x"}]})",
         "no \"topic\""},
        {R"({"format": "pelworth-messages", "version": 1, "messages": [{"topic": "t", "qos": 3}]})",
         "\"qos\" is not 0, 1 or 2"},
        {R"({"format": "pelworth-messages", "version": 1, "messages": [{"topic": "t",
            "properties": {"message_expiry": -1}}]})",
         "\"message_expiry\" is not a whole number"},
        {R"({"format": "pelworth-messages", "version": 1, "messages": [{"topic": "t",
            "payload_hex": "zz"}]})",
         "Not hex"},
    };
    for (const Case& c : cases) {
        // The unnamed stream is destroyed at the end of this statement, which writes out and
        // closes the file before it is opened for reading. Opening it also empties what the
        // previous case left.
        std::ofstream(folder / "bad.json") << c.content;
        try {
            open_messages(folder / "bad.json");
            ADD_FAILURE() << c.content;
        } catch (const ConfigError& e) {
            // The bad hex case has to arrive as a ConfigError as well, with the path in its text
            // beside the "Not hex" reason.
            const std::string what = e.what();
            EXPECT_NE(what.find((folder / "bad.json").string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
    EXPECT_THROW(open_messages(folder / "missing.json"), ConfigError);
    // Saving does not create the folders on the way; a missing parent is an error.
    EXPECT_THROW(save_messages(folder / "no" / "such" / "folder.json", {}), ConfigError);
}

TEST(PublishContent, PropertiesReadBackAsWrittenAndShowAsStatusLines) {
    EXPECT_EQ(properties_from(properties_value(every_property())), every_property());
    // With nothing set, the way there and back must not invent fields, such as an empty content
    // type in place of none.
    EXPECT_EQ(properties_from(properties_value({})), MessageProperties{});
    const std::string lines = properties_lines(every_property());
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "MQTT 5 properties:");
    EXPECT_NE(lines.find("Content Type:                 application/json\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Correlation Data:             0x01fe00\n"), std::string::npos);
    EXPECT_NE(lines.find("Message Expiry:               4294967295 s\n"), std::string::npos);
    // Looks for the second of the two "site" entries, which would be missing if a repeated name
    // kept only its first value.
    EXPECT_NE(lines.find("User Property:                site = south\n"), std::string::npos);
}

}  // namespace
