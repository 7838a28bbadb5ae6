#include "core/payload/member_value.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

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

class MemberScanner {
  public:
    explicit MemberScanner(std::string_view text) : text_(text) {}

    // The member, or none when it is missing; nothing when the scanner cannot tell.
    std::optional<std::optional<MemberFound>> find(const MemberPath& path) {
        if (path.empty()) return std::nullopt;
        for (std::size_t level = 0; level < path.size(); ++level) {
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
                if (*key == path[level]) break;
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
