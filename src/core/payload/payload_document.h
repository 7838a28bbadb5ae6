#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pelworth {

// A parsed JSON value: payloads, request bodies and response bodies all become one of these.
// Objects keep their members in the order in which the keys first occurred.
struct Member;
class TopLevelMembers;

class Value {
  public:
    struct BigInteger {
        std::string digits;  // an integer too large for 64 bits, kept exact as decimal text
    };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;
    using Data = std::variant<std::nullptr_t, bool, std::int64_t, BigInteger, double, std::string,
                              Array, Object>;

    Value();
    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, Value>) explicit Value(T&& value)
        : data(std::forward<T>(value)) {}

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(data);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&data);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&data);
    }

    // The member named `key` when this is an object that has it, else null.
    const Value* member(std::string_view key) const;

    Data data;
};

struct Member {
    std::string key;
    Value value;
};

// Finds an object's members by key, with a hash index for a large object, so that looking up
// every column of a log row costs time linear in the row, however many members the object has.
class MemberIndex {
  public:
    explicit MemberIndex(const Value& value);
    // The member named `key`, or null; null for every key when the value is not an object.
    const Value* find(std::string_view key) const;

  private:
    const std::vector<Member>* object_;
    std::unordered_map<std::string_view, const Value*> index_;
};

// Defined once Member is complete, since the value's storage holds a vector of members.
inline Value::Value() : data(nullptr) {}

// Appends a member, for writers that build an object key by key.
inline void add_member(Value::Object& object, std::string key, Value value) {
    object.push_back(Member{std::move(key), std::move(value)});
}

// Deeper nesting than this is rejected, so that no writer or destructor can exhaust the stack.
inline constexpr std::size_t MAX_NESTING_DEPTH = 1000;

// Whether the caller has already found the text to be valid UTF-8, so that it is not checked twice.
enum class Encoding { unchecked, valid_utf8 };

// Parses one JSON value (NaN, Infinity and -Infinity allowed). Throws PayloadError saying what is
// wrong and at which byte.
Value parse_document(std::string_view text, Encoding encoding = Encoding::unchecked);

std::string compact_json(const Value& value);
// The text's compact JSON, exactly as compact_json(parse_document(text)) gives it, written while
// the text is read whenever the document is not needed for it (a repeated key is). Throws
// PayloadError as parse_document does.
std::string compact_json_text(std::string_view text, Encoding encoding = Encoding::unchecked);
// The same into `out`, whose storage is reused, taking down an object's top-level members in
// `members` as it goes; members.taken() says whether it could (not for other values, nor where
// the document was needed).
void compact_json_text(std::string& out, std::string_view text, Encoding encoding,
                       TopLevelMembers* members);
std::string indented_json(const Value& value);
std::string value_text(const Value& value);
std::string quoted_form(const Value& value);

void append_compact_json(std::string& out, const Value& value);
// The text as a JSON string literal, as the compact form writes strings and keys.
void append_json_string(std::string& out, std::string_view text);
void append_value_text(std::string& out, const Value& value);

}  // namespace pelworth
