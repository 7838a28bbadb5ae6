#include "core/payload/member_value.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>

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
