#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelworth {

// An object payload's top-level members with their value texts, taken down while the compact
// form is written (compact_json_text), so that the log reads its columns without a document.
// Reused from payload to payload: clear() keeps the storage.
class TopLevelMembers {
  public:
    // Whether the member named `key` is there and holds a string.
    bool has_string(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }

    static constexpr std::size_t NOWHERE = static_cast<std::size_t>(-1);
    // Where the member named `key` stands among the members, or NOWHERE.
    std::size_t position(std::string_view key) const;
    // The value text of the member at `position`, as append_value_text writes it, or nothing
    // for NOWHERE. A container's is written into `scratch`, the others' are viewed where they
    // are kept.
    std::optional<std::string_view> value_text_at(std::size_t position, std::string& scratch) const;
    // The keys in order, each after its length: the same text for payloads with the same keys in
    // the same order, so that positions found for one serve the next.
    std::string_view key_layout() const { return keys_; }

    // Whether the members stand for the payload read last: it was an object, read whole.
    bool taken() const { return taken_; }

    // For the reading that fills it in.
    void clear();
    void add_key(std::string_view key);
    // The value of the last key: a string.
    void add_string(std::string_view text);
    // The value of the last key, whose value text is `text`: a number, True, False or None.
    void add_literal(std::string_view text);
    // The value of the last key: an array or object in compact JSON, whose value text is only
    // worked out when asked for.
    void add_container(std::string_view compact);
    // Called once every member is in; indexes a large object.
    void finish();

  private:
    enum class Kind : std::uint8_t { string, literal, container };
    struct Entry {
        std::size_t key_at;
        std::size_t key_size;
        std::size_t value_at = 0;
        std::size_t value_size = 0;
        Kind kind = Kind::literal;
    };

    std::string_view key(const Entry& entry) const;
    const Entry* find(std::string_view key) const;
    void add_value(std::string_view text, Kind kind);

    std::string keys_;    // every key after its length, back to back
    std::string values_;  // every value text, back to back
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, std::size_t> index_;
    bool taken_ = false;
};

}  // namespace pelworth
