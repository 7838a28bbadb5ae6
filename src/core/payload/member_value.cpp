#include "core/payload/member_value.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/common/text_search.h"

namespace pelworth {

namespace {

// Follows the path through the objects of a payload and stops the reader at the member's value.
class MemberReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberReader> {
  public:
    explicit MemberReader(const MemberPath& path) : path_(path) {}

    std::optional<MemberFound> found;

    bool Null() { return scalar({}); }
    bool Bool(bool b) {
        return scalar({.kind = MemberFound::Kind::truth, .number = b ? 1.0 : 0.0, .text = {}});
    }
    bool Int(int i) { return number(i); }
    bool Uint(unsigned u) { return number(u); }
    bool Int64(std::int64_t i) { return number(static_cast<double>(i)); }
    bool Uint64(std::uint64_t u) { return number(static_cast<double>(u)); }
    bool Double(double d) { return number(d); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return scalar(
            {.kind = MemberFound::Kind::text, .number = 0, .text = std::string(text, length)});
    }
    bool Key(const char* key, rapidjson::SizeType length, bool) {
        at_member_ = depth_ == matched_ + 1 && path_[matched_] == std::string_view(key, length);
        return true;
    }
    bool StartObject() {
        if (depth_ > 0 && at_member_) {
            // The member's value is an object: the path goes on inside it, or ends there.
            if (matched_ + 1 == path_.size()) {
                found = MemberFound{.kind = MemberFound::Kind::container, .number = 0, .text = {}};
                return false;
            }
            ++matched_;
        }
        at_member_ = false;
        ++depth_;
        // The payload itself must be an object.
        return depth_ > 1 || !path_.empty();
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        // The object on the path ends without the next key.
        return depth_ > matched_;
    }
    bool StartArray() {
        if (at_member_ && matched_ + 1 == path_.size())
            found = MemberFound{.kind = MemberFound::Kind::container, .number = 0, .text = {}};
        if (at_member_ || depth_ == 0) return false;
        ++depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }

  private:
    bool number(double value) {
        return scalar({.kind = MemberFound::Kind::number, .number = value, .text = {}});
    }
    bool scalar(MemberFound value) {
        if (depth_ == 0 && path_.empty()) {
            found = value;
            return false;
        }
        if (!at_member_) return true;
        if (matched_ + 1 == path_.size()) found = std::move(value);
        return false;
    }

    const MemberPath& path_;
    std::size_t depth_ = 0;
    // How many keys of the path the open objects have matched.
    std::size_t matched_ = 0;
    // The next value is that of the path's next key.
    bool at_member_ = false;
};

// Finds a member by skipping every other value without reading it: far quicker than the event
// reader, which converts every number on the way. It gives up on anything unusual (an escaped key
// or text, a number it cannot read, text that is not JSON), and the event reader then decides.
// Which bytes end a number, true, false or null; and which are blanks between values. Tables,
// since the scanner asks for every byte of every payload that a search reads.
constexpr std::array<bool, 256> byte_table(std::string_view members) {
    std::array<bool, 256> table{};
    for (const char c : members) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> ENDS_SCALAR = byte_table(",}] \n\r\t");
constexpr std::array<bool, 256> BLANK = byte_table(" \n\r\t");

// A number of at most 15 digits without an exponent (52.12345, -40, 19.5): its digits and the
// power of ten that places its point are both exact in a double, so one division gives the
// nearest double, as a full conversion would, at a fraction of its cost.
std::optional<double> short_decimal(std::string_view token) {
    static constexpr std::array<double, 16> TENS = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = !token.empty() && token.front() == '-';
    if (negative) token.remove_prefix(1);
    if (token.size() > 16) return std::nullopt;
    std::uint64_t digits = 0;
    std::size_t at = 0;
    const auto read_digits = [&] {
        const std::size_t first = at;
        for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at)
            digits = digits * 10 + static_cast<std::uint64_t>(token[at] - '0');
        return at - first;
    };
    const std::size_t whole = read_digits();
    if (whole == 0) return std::nullopt;
    std::size_t after_point = 0;
    if (at < token.size()) {
        if (token[at] != '.') return std::nullopt;
        ++at;
        after_point = read_digits();
        if (after_point == 0 || at < token.size()) return std::nullopt;
    }
    if (whole + after_point > 15) return std::nullopt;
    const double value = static_cast<double>(digits) / TENS[after_point];
    return negative ? -value : value;
}

class MemberScanner {
  public:
    explicit MemberScanner(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}

    // The member `path` names from its key at `level` on, in the object that starts at the
    // scan's place; none when it is missing, nothing when the scanner cannot tell.
    std::optional<std::optional<MemberFound>> find(const MemberPath& path, std::size_t level = 0) {
        if (path.empty()) return std::nullopt;
        for (; level < path.size(); ++level) {
            blanks();
            // The payload, or the value on the path, is not an object.
            if (!at('{')) return std::optional<MemberFound>();
            ++at_;
            blanks();
            if (at('}')) return std::optional<MemberFound>();
            for (;;) {
                const std::optional<std::string_view> key = raw_string();
                if (!key || key->find('\\') != std::string_view::npos) return std::nullopt;
                blanks();
                if (!at(':')) return std::nullopt;
                ++at_;
                blanks();
                if (*key == std::string_view(path[level])) break;
                if (!skip_value()) return std::nullopt;
                blanks();
                if (at('}')) return std::optional<MemberFound>();
                if (!at(',')) return std::nullopt;
                ++at_;
                blanks();
            }
        }
        return value();
    }

  private:
    bool at(char c) const { return at_ < text_.size() && text_[at_] == c; }
    void blanks() {
        while (at_ < text_.size() && BLANK[static_cast<unsigned char>(text_[at_])]) ++at_;
    }
    // At a quote: the text up to the closing quote, escapes as written; the scan moves past it.
    std::optional<std::string_view> raw_string() {
        if (!at('"')) return std::nullopt;
        const std::size_t start = ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') return text_.substr(start, at_++ - start);
            at_ += c == '\\' ? 2 : 1;
        }
        return std::nullopt;
    }
    bool skip_value() {
        if (at('"')) return raw_string().has_value();
        if (at('{') || at('[')) {
            int depth = 0;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (!raw_string()) return false;
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if ((c == '}' || c == ']') && --depth == 0) {
                    ++at_;
                    return true;
                }
                ++at_;
            }
            return false;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && !ENDS_SCALAR[static_cast<unsigned char>(text_[at_])]) ++at_;
        return at_ > start;
    }
    std::optional<std::optional<MemberFound>> value() {
        using Kind = MemberFound::Kind;
        blanks();
        const auto found = [](Kind kind, double number = 0, std::string text = {}) {
            return std::optional<std::optional<MemberFound>>(
                MemberFound{.kind = kind, .number = number, .text = std::move(text)});
        };
        if (at('"')) {
            const std::optional<std::string_view> raw = raw_string();
            if (!raw || raw->find('\\') != std::string_view::npos) return std::nullopt;
            return found(Kind::text, 0, std::string(*raw));
        }
        if (at('{') || at('[')) return found(Kind::container);
        const std::size_t start = at_;
        if (!skip_value()) return std::nullopt;
        const std::string_view token = text_.substr(start, at_ - start);
        // Most values are short numbers, which no word is: tried first.
        if (const std::optional<double> number = short_decimal(token))
            return found(Kind::number, *number);
        if (token == "true") return found(Kind::truth, 1);
        if (token == "false") return found(Kind::truth, 0);
        if (token == "null") return found(Kind::null);
        if (token == "NaN") return found(Kind::number, std::numeric_limits<double>::quiet_NaN());
        if (token == "Infinity")
            return found(Kind::number, std::numeric_limits<double>::infinity());
        if (token == "-Infinity")
            return found(Kind::number, -std::numeric_limits<double>::infinity());
        double number = 0;
        const auto [end, error] =
            std::from_chars(token.data(), token.data() + token.size(), number);
        if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
        return found(Kind::number, number);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string member_name(const MemberPath& path) {
    std::string name;
    for (const std::string& key : path) {
        if (!name.empty()) name += '.';
        name += key;
    }
    return name;
}

std::optional<MemberFound> member_at(std::string_view payload, const MemberPath& path) {
    if (auto quick = MemberScanner(payload).find(path)) return *quick;
    MemberReader handler(path);
    rapidjson::MemoryStream stream(payload.data(), payload.size());
    rapidjson::Reader reader;
    reader.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag>(stream, handler);
    return handler.found;
}

namespace {

std::string key_text_of(const std::string& key) {
    std::string text;
    append_json_string(text, key);
    text.erase(0, 1);
    text += ':';
    return text;
}

bool holds_bracket(std::string_view text) {
    for (const char c : text)
        if (c == '{' || c == '[' || c == '}' || c == ']') return true;
    return false;
}

// The rest of `path` from the value of its first key, at `value`, each key found by its text: the
// first place of a key's text after its object opens, with no bracket between, is that object's
// own key. Where that does not hold, the scanner reads on from the object; nothing when it cannot
// tell.
std::optional<std::optional<MemberFound>> descend(std::string_view payload, const MemberPath& path,
                                                  const std::vector<std::string>& key_texts,
                                                  std::size_t value) {
    for (std::size_t level = 1; level < path.size(); ++level) {
        while (value < payload.size() && BLANK[static_cast<unsigned char>(payload[value])]) ++value;
        // The value on the path is not an object, or lacks the key's text: the member is missing.
        if (value == payload.size() || payload[value] != '{') return std::optional<MemberFound>();
        const std::string& key = key_texts[level];
        const std::size_t at = find_text(payload, key, value + 1);
        if (at == std::string_view::npos) return std::optional<MemberFound>();
        if (payload[at - 1] != '"' || payload[at - 2] == '\\' ||
            holds_bracket(payload.substr(value + 1, at - 1 - (value + 1))))
            return MemberScanner(payload, value).find(path, level);
        value = at + key.size();
    }
    return MemberScanner(payload, value).find(path, path.size());
}

}  // namespace

WantedMember::WantedMember(MemberPath member) : path(std::move(member)) {
    for (const std::string& key : path) key_texts.push_back(key_text_of(key));
}

std::optional<MemberFound> WantedMember::find_in(std::string_view payload) const {
    return found_from(payload, find_text(payload, key_texts.front()));
}

std::optional<MemberFound> WantedMember::found_from(std::string_view payload,
                                                    std::size_t at) const {
    const std::string& key_text = key_texts.front();
    while (at != std::string_view::npos && (at == 0 || payload[at - 1] != '"'))
        at = find_text(payload, key_text, at + 1);
    if (at == std::string_view::npos) return std::nullopt;
    // Only a key is followed by a quote and a colon, so this is the key's first place at any
    // depth. With no object or array opened before it, that is the top level, and the value
    // is read from there rather than after every member before it.
    const std::size_t quote = at - 1;
    const auto opened = [&](char c) { return std::memchr(payload.data() + 1, c, quote - 1); };
    const bool top_level = payload.front() == '{' && payload[quote - 1] != '\\' &&
                           opened('{') == nullptr && opened('[') == nullptr;
    if (top_level)
        if (auto found = descend(payload, path, key_texts, at + key_text.size())) return *found;
    return member_at(payload, path);
}

std::optional<double> number_at(std::string_view payload, const MemberPath& path) {
    const std::optional<MemberFound> found = member_at(payload, path);
    if (!found ||
        (found->kind != MemberFound::Kind::number && found->kind != MemberFound::Kind::truth) ||
        !std::isfinite(found->number))
        return std::nullopt;
    return found->number;
}

std::vector<MemberPath> plottable_members(const Value& value, std::size_t most) {
    std::vector<MemberPath> found;
    MemberPath path;
    const auto visit = [&](const auto& self, const Value& at) -> void {
        if (found.size() >= most) return;
        if (at.is<bool>() || at.is<std::int64_t>() ||
            (at.is<double>() && std::isfinite(*at.as<double>()))) {
            found.push_back(path);
            return;
        }
        if (const auto* object = at.as<Value::Object>()) {
            for (const Member& member : *object) {
                path.push_back(member.key);
                self(self, member.value);
                path.pop_back();
            }
        }
    };
    visit(visit, value);
    return found;
}

}  // namespace pelworth
