/*
 * Turns a kept message into its one-line list row and its id into text. A row needs only the date,
 * so a streaming parse first looks for it and stops there. Only when that finds none is the whole
 * payload parsed, which gives the date or throws PayloadError. Both paths end in the same
 * formatter.
 */
#include "core/store/received_message.h"

#include <rapidjson/reader.h>

#include "core/common/error.h"
#include "core/payload/control_text.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr std::size_t DATE_WIDTH = 30;
constexpr std::size_t TOPIC_WIDTH = 100;

}  // namespace

std::string MessageId::text() const {
    std::string out;
    out.reserve(36);
    // Digits come from the top of each half down: i = 0 shifts high by 60, i = 15 by 0, and i = 16
    // starts again at the top of low.
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        const std::uint64_t half = i < 16 ? high : low;
        out += HEX[(half >> (60 - 4 * (i % 16))) & 0xF];
    }
    return out;
}

// The reference points into the document, which must outlive it.
const std::string& row_date(const Value& document) {
    if (!document.is<Value::Object>()) throw PayloadError("the payload is not an object");
    const Value* date = document.member("date");
    if (date == nullptr) throw PayloadError("the payload has no member date");
    const auto* text = date->as<std::string>();
    if (text == nullptr) throw PayloadError("the payload's date is not text");
    return *text;
}

std::string message_row(std::string_view date, std::string_view topic, const MessageId& id) {
    std::string out;
    out.reserve(DATE_WIDTH + TOPIC_WIDTH + 36 + 8);
    // A row is one line, and all rows share one height: a line end would make every row taller.
    utf8::append_padded(out, escape_controls(date, ControlEscapes::one_line), DATE_WIDTH);
    utf8::append_padded(out, escape_controls(topic, ControlEscapes::one_line), TOPIC_WIDTH);
    out += id.text();
    return out;
}

std::string ReceivedMessage::row() const {
    if (malformed) return "Malformed Message";
    if (auto date = leading_row_date(payload)) return message_row(*date, topic, id);
    // Not within the part read, or written so that it must be read whole.
    return message_row(row_date(parse_document(payload)), topic, id);
}

namespace {

// Reads events up to the object's first member "date", and stops there.
class DateFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DateFinder> {
  public:
    std::optional<std::string> date;

    // Numbers, booleans and null arrive here; as the value of date they end the parse with nothing
    // found.
    bool Default() { return !at_date_; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!at_date_) return true;
        date.emplace(text, length);
        return false;
    }
    // Depth 1 is directly inside the outermost object, so {"a":{"date":"x"},"date":"y"} gives y.
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        at_date_ = depth_ == 1 && std::string_view(text, length) == "date";
        return true;
    }
    bool StartObject() { return enter(); }
    // An outermost array is refused, so depth 1 can only mean an object.
    bool StartArray() { return depth_ > 0 && enter(); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

  private:
    bool enter() {
        if (at_date_) return false;
        ++depth_;
        return true;
    }
    bool leave() {
        --depth_;
        return depth_ > 0;
    }
    int depth_ = 0;
    bool at_date_ = false;
};

}  // namespace

std::optional<std::string> leading_row_date(const std::string& compact) {
    DateFinder finder;
    rapidjson::Reader reader;
    rapidjson::StringStream text(compact.c_str());
    // The parse result is ignored, because stopping at the date also counts as an error. String is
    // called only after the closing quote, so a date cut short gives nothing.
    reader.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag>(text, finder);
    return finder.date;
}

}  // namespace pelworth
