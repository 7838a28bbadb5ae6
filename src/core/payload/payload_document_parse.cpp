#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/common/error.h"
#include "core/payload/json_number.h"
#include "core/payload/payload_document.h"
#include "core/payload/plain_compactor.h"
#include "core/payload/top_level_members.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr unsigned PARSE_FLAGS = rapidjson::kParseInsituFlag |
                                 rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

// The reader looks up to three bytes past a string's last byte; padding keeps that inside the
// buffer whatever the text ends with.
constexpr std::size_t BUFFER_PADDING = 4;

// Objects at least this large get a key index, so that repeated keys are found without a scan.
constexpr std::size_t INDEXED_OBJECT_SIZE = 16;

// The reader refuses numbers whose magnitude it cannot hold in a double (1e400, integers of 309
// digits and more); such tokens are blanked to "0" in the buffer and read from their original.
using OriginalNumbers = std::map<std::size_t, std::string>;

void blank_oversized_numbers(std::string& buffer, OriginalNumbers& originals) {
    bool in_string = false;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && !is_digit(c)) continue;
        const std::size_t length = read_number(buffer, i).length;
        if (length == 0) continue;
        const std::string_view token(buffer.data() + i, length);
        if (is_oversized_number(token)) {
            originals.emplace(i, std::string(token));
            buffer.replace(i, length, length, ' ');
            buffer[i] = '0';
        }
        i += length - 1;
    }
}

class DocumentBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentBuilder> {
  public:
    DocumentBuilder(const char* buffer, const OriginalNumbers& originals)
        : buffer_(buffer), originals_(originals) {}

    bool Null() { return add(Value()); }
    bool Bool(bool b) { return add(Value(b)); }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        return add(Value(std::string(s, length)));
    }
    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        std::string_view token(s, length);
        if (const auto original = originals_.find(static_cast<std::size_t>(s - buffer_));
            original != originals_.end())
            token = original->second;
        // The reader also takes these; only NaN, Infinity and -Infinity stand for numbers here.
        if (token == "Inf" || token == "-Inf" || token == "-NaN") {
            reason_ = "unsupported literal " + std::string(token);
            return false;
        }
        return add(number_value(token));
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        frames_.back().key.assign(s, length);
        return true;
    }
    bool StartObject() { return open(Value(Value::Object{})); }
    bool StartArray() { return open(Value(Value::Array{})); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Value take_root() { return std::move(root_); }
    const std::string& reason() const { return reason_; }

  private:
    struct Frame {
        Value container;
        std::string key;
        std::unordered_map<std::string, std::size_t> key_index;
    };

    bool open(Value container) {
        if (frames_.size() >= MAX_NESTING_DEPTH) {
            reason_ = "nested deeper than " + std::to_string(MAX_NESTING_DEPTH) + " levels";
            return false;
        }
        frames_.push_back(Frame{std::move(container), {}, {}});
        return true;
    }

    bool close() {
        Value done = std::move(frames_.back().container);
        frames_.pop_back();
        return add(std::move(done));
    }

    bool add(Value value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = frames_.back();
        if (auto* array = frame.container.as<Value::Array>()) {
            array->push_back(std::move(value));
            return true;
        }
        auto& object = *frame.container.as<Value::Object>();
        if (Value* existing = find_member(frame, object)) {
            *existing = std::move(value);
            return true;
        }
        if (!frame.key_index.empty() || object.size() + 1 >= INDEXED_OBJECT_SIZE) {
            if (frame.key_index.empty()) {
                for (std::size_t i = 0; i < object.size(); ++i)
                    frame.key_index.emplace(object[i].key, i);
            }
            frame.key_index.emplace(frame.key, object.size());
        }
        object.push_back(Member{std::move(frame.key), std::move(value)});
        frame.key.clear();
        return true;
    }

    static Value* find_member(Frame& frame, Value::Object& object) {
        if (!frame.key_index.empty()) {
            const auto found = frame.key_index.find(frame.key);
            return found == frame.key_index.end() ? nullptr : &object[found->second].value;
        }
        for (Member& member : object) {
            if (member.key == frame.key) return &member.value;
        }
        return nullptr;
    }

    const char* buffer_;
    const OriginalNumbers& originals_;
    std::vector<Frame> frames_;
    Value root_;
    std::string reason_;
};

// Writes the compact form while the reader reads, for text whose document is not needed. Gives up
// (returns false) on anything the document builder would treat otherwise: a repeated key, whose
// last value takes the first one's place, and every error, which the builder then reports.
class Compactor : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Compactor> {
  public:
    // An object's keys are the tail of `keys` from its frame's `first_key`.
    struct Frame {
        bool array;
        bool empty = true;
        std::size_t first_key = 0;
    };
    // What one thread's readings reuse, so that a reading allocates nothing but its output.
    struct Scratch {
        std::string buffer;
        std::vector<Frame> frames;
        std::vector<std::string_view> keys;
        rapidjson::Reader reader;
    };

    // With `members`, an object's top-level members are taken down as well.
    Compactor(std::string& out, Scratch& scratch, TopLevelMembers* members)
        : out_(out), frames_(scratch.frames), keys_(scratch.keys), members_(members) {
        frames_.clear();
        keys_.clear();
    }

    bool Null() { return scalar("null", "None"); }
    bool Bool(bool b) { return b ? scalar("true", "True") : scalar("false", "False"); }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        separate();
        const std::string_view text(s, length);
        append_json_string(out_, text);
        if (at_top_member()) members_->add_string(text);
        return true;
    }
    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        const std::string_view token(s, length);
        if (token == "Inf" || token == "-Inf" || token == "-NaN") return false;
        separate();
        if (written_as_is(token)) {
            out_ += token;
            if (at_top_member()) members_->add_literal(token);
            return true;
        }
        const Value number = number_value(token);
        const std::size_t start = out_.size();
        append_compact_json(out_, number);
        if (at_top_member()) {
            // A finite number reads the same in both; NaN and the infinities do not.
            const auto* d = number.as<double>();
            if (d != nullptr && !std::isfinite(*d))
                members_->add_literal(std::isnan(*d) ? "nan" : *d < 0 ? "-inf" : "inf");
            else
                members_->add_literal(std::string_view(out_).substr(start));
        }
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        const std::size_t first = frames_.back().first_key;
        // Read in place: the key's bytes stay where they are until the reading ends.
        const std::string_view key(s, length);
        if (keys_.size() - first >= MOST_SCANNED_KEYS ||
            std::find(keys_.begin() + static_cast<std::ptrdiff_t>(first), keys_.end(), key) !=
                keys_.end())
            return false;
        if (keys_.size() > first) out_ += ", ";
        keys_.push_back(key);
        if (at_top_member()) members_->add_key(key);
        append_json_string(out_, key);
        out_ += ": ";
        return true;
    }
    bool StartObject() { return open('{', false); }
    bool StartArray() { return open('[', true); }
    bool EndObject(rapidjson::SizeType) { return close('}'); }
    bool EndArray(rapidjson::SizeType) { return close(']'); }

  private:
    // An array's items are separated here; an object's members at their keys.
    void separate() {
        if (frames_.empty() || !frames_.back().array) return;
        if (!frames_.back().empty) out_ += ", ";
        frames_.back().empty = false;
    }
    bool scalar(const char* json, const char* value_text) {
        separate();
        out_ += json;
        if (at_top_member()) members_->add_literal(value_text);
        return true;
    }
    bool open(char bracket, bool array) {
        if (frames_.size() >= MAX_NESTING_DEPTH) return false;
        separate();
        if (at_top_member()) member_start_ = out_.size();
        out_ += bracket;
        frames_.push_back(Frame{array, true, keys_.size()});
        return true;
    }
    bool close(char bracket) {
        out_ += bracket;
        if (!frames_.back().array) keys_.resize(frames_.back().first_key);
        frames_.pop_back();
        if (at_top_member()) members_->add_container(std::string_view(out_).substr(member_start_));
        if (frames_.empty() && bracket == '}' && members_ != nullptr) members_->finish();
        return true;
    }
    // Whether a value now read is a member of the top-level object, to be taken down.
    bool at_top_member() const {
        return members_ != nullptr && frames_.size() == 1 && !frames_.front().array;
    }

    // An object with more keys is left to the document, whose index finds repeats faster than a
    // scan would.
    static constexpr std::size_t MOST_SCANNED_KEYS = 32;

    std::string& out_;
    std::vector<Frame>& frames_;
    std::vector<std::string_view>& keys_;
    TopLevelMembers* members_;
    std::size_t member_start_ = 0;  // where the member being read begins in `out_`
};

}  // namespace

const Value* Value::member(std::string_view key) const {
    const auto* object = as<Object>();
    if (object == nullptr) return nullptr;
    for (const Member& m : *object) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

MemberIndex::MemberIndex(const Value& value) : object_(value.as<Value::Object>()) {
    if (object_ == nullptr || object_->size() < INDEXED_OBJECT_SIZE) return;
    index_.reserve(object_->size());
    for (const Member& m : *object_) index_.emplace(m.key, &m.value);
}

const Value* MemberIndex::find(std::string_view key) const {
    if (object_ == nullptr) return nullptr;
    if (!index_.empty()) {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : found->second;
    }
    for (const Member& m : *object_) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

namespace {

// What neither reading takes: a byte-order mark, a NUL byte, bytes that are not UTF-8.
void check_text(std::string_view text, Encoding encoding) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        throw PayloadError("Invalid JSON at byte 0: the text begins with a byte-order mark");
    // The reader stops at a NUL byte as at the end of the text; none may stand in JSON text.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw PayloadError("Invalid JSON at byte " + std::to_string(nul) + ": NUL character");
    if (const auto bad =
            encoding == Encoding::unchecked ? utf8::first_invalid_byte(text) : std::nullopt)
        throw PayloadError("Invalid JSON at byte " + std::to_string(*bad) + ": not valid UTF-8");
}

std::string padded(std::string_view text) {
    std::string buffer;
    buffer.reserve(text.size() + BUFFER_PADDING);
    buffer.append(text).append(BUFFER_PADDING, '\0');
    return buffer;
}

}  // namespace

std::string compact_json_text(std::string_view text, Encoding encoding) {
    std::string out;
    compact_json_text(out, text, encoding, nullptr);
    return out;
}

void compact_json_text(std::string& out, std::string_view text, Encoding encoding,
                       TopLevelMembers* members) {
    out.clear();
    if (members != nullptr) members->clear();
    check_text(text, encoding);
    if (write_plain_compact_json(out, text, members)) return;
    out.clear();
    if (members != nullptr) members->clear();
    thread_local Compactor::Scratch scratch;
    scratch.buffer.assign(text).append(BUFFER_PADDING, '\0');
    out.reserve(text.size() + text.size() / 4);
    Compactor compactor(out, scratch, members);
    rapidjson::InsituStringStream stream(scratch.buffer.data());
    if (!scratch.reader.Parse<PARSE_FLAGS>(stream, compactor).IsError()) return;
    if (members != nullptr) members->clear();
    out = compact_json(parse_document(text, Encoding::valid_utf8));
}

Value parse_document(std::string_view text, Encoding encoding) {
    check_text(text, encoding);
    OriginalNumbers originals;
    for (int attempt = 0;; ++attempt) {
        std::string buffer = padded(text);
        if (attempt > 0) blank_oversized_numbers(buffer, originals);
        DocumentBuilder builder(buffer.data(), originals);
        rapidjson::Reader reader;
        rapidjson::InsituStringStream stream(buffer.data());
        const rapidjson::ParseResult result = reader.Parse<PARSE_FLAGS>(stream, builder);
        if (!result.IsError()) return builder.take_root();
        if (result.Code() == rapidjson::kParseErrorNumberTooBig && attempt == 0) continue;
        const std::string reason = result.Code() == rapidjson::kParseErrorTermination
                                       ? builder.reason()
                                       : rapidjson::GetParseError_En(result.Code());
        throw PayloadError("Invalid JSON at byte " + std::to_string(result.Offset()) + ": " +
                           reason);
    }
}

}  // namespace pelworth
