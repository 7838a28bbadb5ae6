#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/payload/payload_document.h"
#include "core/payload/top_level_members.h"
#include "core/payload/utf8.h"

using namespace pelworth;

namespace {

// gtest gives a suite one parameterised fixture and this suite has four tables, so each row is
// registered as a test of its own, named after its table and its index as gtest would.
template <typename Case>
class Row : public testing::Test {
  public:
    Row(Case row, void (*check)(const Case&)) : row_(std::move(row)), check_(check) {}
    void TestBody() override { check_(row_); }

  private:
    Case row_;
    void (*check_)(const Case&);
};

template <typename Case>
bool register_rows(int line, const std::string& name, const std::vector<Case>& rows,
                   std::type_identity_t<void (*)(const Case&)> check) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        testing::RegisterTest(
            "PayloadDocument", (name + "/" + std::to_string(i)).c_str(), nullptr,
            testing::PrintToString(rows[i]).c_str(), __FILE__, line,
            [row = rows[i], check]() -> testing::Test* { return new Row<Case>(row, check); });
    return true;
}

struct FormCase {
    std::string json;
    std::string expected;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.json; }

const std::vector<FormCase> COMPACT_JSON{
    FormCase{R"({"date":"d"})", R"({"date": "d"})"},
    FormCase{R"([1,2,"a",[],{}])", R"([1, 2, "a", [], {}])"},
    FormCase{R"({"k":"é"})", R"({"k": "\u00e9"})"},
    FormCase{R"("\u0001\u007f\b\f\n\r\t\"\\\/")", R"("\u0001\u007f\b\f\n\r\t\"\\/")"},
    FormCase{R"("😀 \u2028 \u00a0")", R"("\ud83d\ude00 \u2028 \u00a0")"},
    FormCase{"1E2", "100.0"},
    FormCase{"1.50", "1.5"},
    FormCase{"-0", "0"},
    FormCase{"-0.0", "-0.0"},
    FormCase{"1e400", "Infinity"},
    FormCase{"-1e400", "-Infinity"},
    FormCase{"1e-400", "0.0"},
    FormCase{"-1E-999999999999", "-0.0"},
    FormCase{"NaN", "NaN"},
    FormCase{"-Infinity", "-Infinity"},
    FormCase{"[Infinity,NaN]", "[Infinity, NaN]"},
    FormCase{"1234567890123456789012345678901234567890",
             "1234567890123456789012345678901234567890"},
    FormCase{"-98765432109876543210", "-98765432109876543210"},
    FormCase{"9223372036854775807", "9223372036854775807"},
    FormCase{"-9223372036854775808", "-9223372036854775808"},
    FormCase{std::string(400, '7'), std::string(400, '7')},
    FormCase{R"([1e400,"x 1e400",-2.5e-3])", R"([Infinity, "x 1e400", -0.0025])"},
    FormCase{R"({"a":1,"b":2,"a":3})", R"({"a": 3, "b": 2})"},
    FormCase{R"({"a":{},"b":[],"c":[{}],"d":[[]]})", R"({"a": {}, "b": [], "c": [{}], "d": [[]]})"},
    FormCase{" \t\r\n true \n", "true"},
    FormCase{"null", "null"},
    FormCase{"false", "false"}};

[[maybe_unused]] const bool COMPACT_JSON_REGISTERED = register_rows(
    __LINE__, "CompactJsonWritesTheParsedText", COMPACT_JSON,
    [](const FormCase& c) { EXPECT_EQ(compact_json(parse_document(c.json)), c.expected); });

const std::vector<FormCase> VALUE_TEXT{
    FormCase{R"(["a",1,true,null])", R"(['a', 1, True, None])"},
    FormCase{R"({"k":2.5})", R"({'k': 2.5})"},
    FormCase{R"({"a":[1,{"b":false}],"c":{}})", R"({'a': [1, {'b': False}], 'c': {}})"},
    FormCase{R"("It's")", "It's"},
    FormCase{R"(["It's"])", R"(["It's"])"},
    FormCase{R"(["say \"hi\""])", R"(['say "hi"'])"},
    FormCase{R"(["a\"b'c"])", R"(['a"b\'c'])"},
    FormCase{R"(["a\tb\nc\rd\\e"])", R"(['a\tb\nc\rd\\e'])"},
    FormCase{R"({"it's":"x"})", R"({"it's": 'x'})"},
    FormCase{R"(["\u00a0", "é", "\u007f", "\u0085", "\u00ad", "\u0001"])",
             R"(['\xa0', 'é', '\x7f', '\x85', '\xad', '\x01'])"},
    FormCase{R"(["\u2028\u2029\u200b\u3000", "\ue000", "\udb80\udc00", "😀", "\u0378"])",
             R"(['\u2028\u2029\u200b\u3000', '\ue000', '\U000f0000', '😀', '\u0378'])"},
    FormCase{R"(["a b"])", R"(['a b'])"},
    FormCase{"\"line\\nbreak\"", "line\nbreak"},
    FormCase{"1e-5", "1e-05"},
    FormCase{"1e16", "1e+16"},
    FormCase{"1.5e16", "1.5e+16"},
    FormCase{"1e15", "1000000000000000.0"},
    FormCase{"100000000000000", "100000000000000"},
    FormCase{"1e14", "100000000000000.0"},
    FormCase{"2.0", "2.0"},
    FormCase{"0.0001", "0.0001"},
    FormCase{"0.1", "0.1"},
    FormCase{"123.456", "123.456"},
    FormCase{"1e300", "1e+300"},
    FormCase{"-1.25e-7", "-1.25e-07"},
    FormCase{"5e-324", "5e-324"},
    FormCase{"123456789012345678.0", "1.2345678901234568e+17"},
    FormCase{"NaN", "nan"},
    FormCase{"Infinity", "inf"},
    FormCase{"-Infinity", "-inf"},
    FormCase{"1e400", "inf"},
    FormCase{"[1.0, -0.0, 1E2]", "[1.0, -0.0, 100.0]"},
    FormCase{"[]", "[]"},
    FormCase{"{}", "{}"},
    FormCase{"true", "True"},
    FormCase{"null", "None"}};

[[maybe_unused]] const bool VALUE_TEXT_REGISTERED = register_rows(
    __LINE__, "ValueTextWritesTheValue", VALUE_TEXT,
    [](const FormCase& c) { EXPECT_EQ(value_text(parse_document(c.json)), c.expected); });

const std::vector<FormCase> INDENTED_JSON{
    FormCase{R"({"b":1,"a":2})", "{\n    \"a\": 2,\n    \"b\": 1\n}"},
    FormCase{R"({"x":{"é":[1,{}],"c":[]},"B":null})",
             "{\n    \"B\": null,\n    \"x\": {\n        \"c\": [],\n        \"\\u00e9\": [\n"
             "            1,\n            {}\n        ]\n    }\n}"},
    FormCase{R"(["s",1.5])", "[\n    \"s\",\n    1.5\n]"},
    FormCase{R"("é\n")", R"("\u00e9\n")"},
    FormCase{"5", "5"},
    FormCase{"[]", "[]"},
    FormCase{"{}", "{}"},
    FormCase{"-Infinity", "-Infinity"}};

[[maybe_unused]] const bool INDENTED_JSON_REGISTERED = register_rows(
    __LINE__, "IndentedJsonSortsAndIndents", INDENTED_JSON,
    [](const FormCase& c) { EXPECT_EQ(indented_json(parse_document(c.json)), c.expected); });

TEST(PayloadDocument, ParseKeepsFirstPositionAndLastValueOfARepeatedKey) {
    std::string json = "{";
    for (int i = 0; i < 40; ++i)
        json += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    json += R"("k3":"again","k39":"last"})";
    const Value document = parse_document(json);
    const auto& members = *document.as<Value::Object>();
    ASSERT_EQ(members.size(), 40u);
    EXPECT_EQ(members[3].key, "k3");
    EXPECT_EQ(value_text(members[3].value), "again");
    EXPECT_EQ(value_text(members[39].value), "last");
}

TEST(PayloadDocument, ParseAcceptsNestingUpToTheLimit) {
    const std::size_t depth = MAX_NESTING_DEPTH;
    const std::string json = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(compact_json(parse_document(json)), json);
}

struct RejectCase {
    std::string name;
    std::string text;
    std::string reason;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RejectCase> PARSE_FAILURES{
    RejectCase{"empty", "", "empty"},
    RejectCase{"blanks", "  \n", "empty"},
    RejectCase{"unclosed", "{", ""},
    RejectCase{"trailing comma", "[1,]", ""},
    RejectCase{"single quotes", "{'a':1}", ""},
    RejectCase{"inf", "Inf", "Inf"},
    RejectCase{"minus inf", "[-Inf]", "Inf"},
    RejectCase{"nan lower", "nan", ""},
    RejectCase{"minus nan", "-NaN", "-NaN"},
    RejectCase{"minus nan member", R"({"date":"d","v":-NaN})", "-NaN"},
    RejectCase{"plus infinity", "+Infinity", ""},
    RejectCase{"infinite typo", "Infinit", ""},
    RejectCase{"two values", "1 2", ""},
    RejectCase{"trailing text", "{} x", ""},
    RejectCase{"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
    RejectCase{"bad utf-8", "\"\xC3\x28\"", "not valid UTF-8"},
    RejectCase{"lead byte at the end", "\"\xE0", "not valid UTF-8"},
    RejectCase{"lone surrogate", R"("\ud800")", "surrogate"},
    RejectCase{"leading zero", "01", ""},
    RejectCase{"bare point", "1.", ""},
    RejectCase{"nul", std::string("[1]\0", 4), "NUL"},
    RejectCase{"too deep", std::string(MAX_NESTING_DEPTH + 1, '['), "nested deeper"},
    RejectCase{"far too deep", std::string(100000, '[') + std::string(100000, ']'),
               "nested deeper"},
    RejectCase{"oversized bad number", "1e", ""}};

TEST(PayloadDocument, CompactTextWrittenWhileReadingIsTheDocumentsCompactForm) {
    std::string many_keys = "{";
    for (int i = 0; i < 40; ++i)
        many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many_keys += R"("k3":"again"})";
    const std::string deep =
        std::string(MAX_NESTING_DEPTH, '[') + std::string(MAX_NESTING_DEPTH, ']');
    std::vector<std::string> texts = {
        R"({"date": "2026-12-16 12:00:00.000", "unit": "unit-3", "battery": 19.5})",
        R"(  {"a":{"b":[1,2,{"c":null}],"d":true},"e":[],"f":{},"g":[[],[{}]]}  )",
        R"({"s":"tab\t nl\n quote\" slash\/ back\\ ctl\u0001 del\u007f \u00e9 \ud83d\ude00"})",
        R"([0, -0, 1, -1, 9223372036854775807, -9223372036854775808, 9223372036854775808,
            123456789012345678901234567890, 1.5, -2.25e-3, 1E+2, 0.1, 1e400, -1e400, 1e-400])",
        "[NaN, Infinity, -Infinity]",
        // Numbers whose text is, and is not quite, their compact form.
        R"([100.0, 100.00, 0.0, -0.0, 0.00, 0.0001, 0.00001, 0.00010, 52.01234, 52.012340, -52.5,
            123456789012345.6, 1234567890123456.7, 12345678901234.56, 0.30000000000000004, 5.0,
            999999999999999999, -999999999999999999, 9999999999999999999, 0, -0, 10, 1.10])",
        R"({"a": 1, "b": {"a": 2, "x": 1, "x": 3}, "a": 4})",
        R"({"outer": {"k": 1}, "k": 2, "list": [{"k": 1}, {"k": 2}]})",
        many_keys,
        deep,
        "\"just text\"",
        "42",
        "null",
        // Written straight from the text, without the reader, in any layout.
        "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
        " \t\r\n{ \"a\" :\n1 , \"b\" : [ ] , \"c\" : { } }\n",
        R"({"unit": "°C", "del": "", "ključ": "€ and 😀", "n": -12.50, "m": 1e5, "z": -0})",
        R"({"x": 12345678901234567890, "y": 0.1e-2, "w": 1E+20, "v": 99999999999999999999e99})",
        // ... and what it leaves to the reader, each a near miss of the above.
        R"({"a": 1,})",
        "[1,]",
        "{,}",
        R"({"a" 1})",
        R"({"a": 1 "b": 2})",
        "[1 2]",
        "{\"a\"}",
        "[01]",
        "[-]",
        "[1.5.3]",
        "[.5]",
        "[1e]",
        "[tru]",
        "[nul]",
        "[truex]",
        "[-Infinity]",
        "[NaN]",
        "[1]]",
        "{\"a\": \"tab\there\"}",
        "{\"a\": \"unterminated}",
        R"({"a": "\u0041"})",
        R"({"a": {"b": 1, "b": 2}})",
        "[1e400]",
        "[123456789012345678901234567890]",
        std::string(65, '[') + std::string(65, ']'),
        std::string(64, '[') + std::string(64, ']'),
    };
    for (const RejectCase& c : PARSE_FAILURES) texts.push_back(c.text);
    // A byte that needs a look, at every place in and around an eight-byte stretch of a string.
    for (const std::string special : {"\\\"", "\xC2\xB0", "\x7F", "\x01", "\""})
        for (std::size_t at = 0; at < 18; ++at)
            texts.push_back("{\"k\": \"" + std::string(at, 'a') + special +
                            std::string(17 - at, 'b') + "\", \"n\": 1}");
    for (const std::string& text : texts) {
        std::string expected, got;
        try {
            expected = compact_json(parse_document(text));
        } catch (const PayloadError& e) {
            expected = std::string("error: ") + e.what();
        }
        try {
            got = compact_json_text(text);
        } catch (const PayloadError& e) {
            got = std::string("error: ") + e.what();
        }
        EXPECT_EQ(got, expected) << text.substr(0, 80);
    }
}

TEST(PayloadDocument, TopLevelMembersTakenWhileReadingGiveTheDocumentsValueTexts) {
    std::string twenty_keys = "{";
    for (int i = 0; i < 20; ++i)
        twenty_keys += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    twenty_keys += R"("last": "z"})";
    struct Case {
        std::string text;
        bool taken;
    };
    const std::vector<Case> cases = {
        {R"({"date": "2026-12-16 12:00:00.000", "unit": "unit-3", "battery": 19.50, "n": -0})",
         true},
        {R"({"nan": NaN, "inf": Infinity, "ninf": -Infinity, "big": 123456789012345678901234567890,
             "tiny": -1e-400, "e": 1E+2, "t": true, "f": false, "z": null})",
         true},
        {R"({"s": "tab\t nl\n \u0000 quote\" back\\ \u00e9 \ud83d\ude00", "empty": ""})", true},
        {R"({"list": [1, "it's", "say \"hi\"", null, true, 2.50, [], {}], "o": {"k": [{"x": NaN}]},
             "e": [], "eo": {}})",
         true},
        {twenty_keys, true},
        // Every kind of member, in a text written without the reader.
        {"{\"t\":true,\"f\":false,\"z\":null,\"s\":\"°C\",\"n\":2.50,\"i\":-0,\"e\":1e3,"
         "\"big\":12345678901234567890,\"o\":{\"k\":[1,{\"x\":null}]},\"a\":[ ],\"eo\":{ }}",
         true},
        // What the reading leaves to the document: a number out of range, a repeated key.
        {R"({"huge": 1e400})", false},
        {R"({"a": 1, "b": {"x": 1, "x": 3}})", false},
        {R"({"a": 1, "a": 2})", false},
        {"[1, 2]", false},
        {"\"text\"", false},
        {"7", false},
    };
    // Both are reused from case to case, as from message to message.
    TopLevelMembers members;
    std::string compact;
    for (const Case& c : cases) {
        const Value document = parse_document(c.text);
        compact_json_text(compact, c.text, Encoding::unchecked, &members);
        EXPECT_EQ(compact, compact_json(document)) << c.text;
        ASSERT_EQ(members.taken(), c.taken) << c.text;
        if (!c.taken) continue;
        const auto& object = *document.as<Value::Object>();
        ASSERT_EQ(members.size(), object.size()) << c.text;
        for (const Member& member : object) {
            std::string scratch;
            const auto got = members.value_text_at(members.position(member.key), scratch);
            ASSERT_TRUE(got) << member.key;
            EXPECT_EQ(*got, value_text(member.value)) << c.text << " at " << member.key;
            EXPECT_EQ(members.has_string(member.key), member.value.is<std::string>()) << member.key;
        }
        std::string scratch;
        EXPECT_EQ(members.position("no such key"), TopLevelMembers::NOWHERE);
        EXPECT_FALSE(members.value_text_at(TopLevelMembers::NOWHERE, scratch));
        EXPECT_FALSE(members.has_string("no such key"));
    }
}

[[maybe_unused]] const bool PARSE_FAILURES_REGISTERED = register_rows(
    __LINE__, "ParseFailureSaysWhatAndWhere", PARSE_FAILURES, [](const RejectCase& c) {
        try {
            parse_document(c.text);
            FAIL() << "parsed";
        } catch (const PayloadError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("at byte"), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    });

}  // namespace

namespace {

TEST(PayloadDocument, TheFirstByteThatIsNotUtf8IsFoundWhereverTheAsciiRunsEnd) {
    const std::string ascii(40, 'a');
    struct Case {
        std::string text;
        std::optional<std::size_t> bad;
    };
    std::vector<Case> cases = {
        {ascii, std::nullopt},
        {"", std::nullopt},
        // A two-byte sequence across the first eight-byte boundary, a four-byte one after it.
        {ascii.substr(0, 7) + "\xC3\xA9" + ascii.substr(0, 6) + "\xF0\x9F\x98\x80" + ascii,
         std::nullopt},
        {ascii.substr(0, 16) + "\xC3", 16},                  // cut short at the end
        {ascii.substr(0, 10) + "\xC0\xAF" + ascii, 10},      // overlong
        {ascii.substr(0, 12) + "\xED\xA0\x80" + ascii, 12},  // a surrogate
        {ascii.substr(0, 23) + "\xC3\xA9\xFF" + ascii, 25},
    };
    for (std::size_t at : {0, 1, 7, 8, 9, 15, 16, 17, 31, 39})
        cases.push_back({ascii.substr(0, at) + "\x80" + ascii.substr(at), at});
    for (const Case& c : cases) EXPECT_EQ(utf8::first_invalid_byte(c.text), c.bad) << c.text.size();
}

}  // namespace
