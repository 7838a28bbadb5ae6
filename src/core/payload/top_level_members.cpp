/*
 * Stores an object's keys in one string and its value texts in another, with entries that hold
 * offsets, so the strings may grow without spoiling an entry. A reading calls clear(), then
 * add_key() and one value call for each member, then finish(). Lookups by name go through find(),
 * which uses the index if there is one and otherwise scans.
 */
#include "core/payload/top_level_members.h"

#include "core/common/reused_buffer.h"
#include "core/payload/payload_document.h"

namespace pelworth {

namespace {

// Objects at least this large are looked up through an index, so that reading every column of a
// log row costs time linear in the row.
constexpr std::size_t INDEXED_SIZE = 16;
// As a first byte this announces a full length after it, so keys of 0 to 254 bytes need one length
// byte and longer ones need 1 + sizeof(std::uint64_t).
constexpr std::size_t LONG_KEY = 0xFF;

}  // namespace

void TopLevelMembers::clear() {
    emptied_for_reuse(keys_);
    emptied_for_reuse(values_);
    entries_.clear();
    // The index holds views into `keys_`, which no longer stand for anything once that string is
    // emptied.
    index_.clear();
    // Stays false until finish(), so a reading that breaks off midway does not pass for a whole
    // object.
    taken_ = false;
}

void TopLevelMembers::add_key(std::string_view key) {
    // Each key after its length makes layouts equal only for equal keys; a short key's length is
    // one byte.
    if (key.size() < LONG_KEY) {
        keys_.push_back(static_cast<char>(key.size()));
    } else {
        const auto length = static_cast<std::uint64_t>(key.size());
        keys_.push_back(static_cast<char>(LONG_KEY));
        keys_.append(reinterpret_cast<const char*>(&length), sizeof length);
    }
    // Recorded between the length and the key, so the offset points at the key's first byte.
    entries_.push_back(Entry{keys_.size(), key.size()});
    keys_.append(key);
}

void TopLevelMembers::add_string(std::string_view text) { add_value(text, Kind::string); }

void TopLevelMembers::add_literal(std::string_view text) { add_value(text, Kind::literal); }

void TopLevelMembers::add_container(std::string_view compact) {
    add_value(compact, Kind::container);
}

void TopLevelMembers::add_value(std::string_view text, Kind kind) {
    // Fills in the entry made by the latest add_key(), so a key must have been added first.
    Entry& entry = entries_.back();
    entry.value_at = values_.size();
    entry.value_size = text.size();
    entry.kind = kind;
    values_.append(text);
}

void TopLevelMembers::finish() {
    taken_ = true;
    if (entries_.size() < INDEXED_SIZE) return;
    index_.reserve(entries_.size());
    // Runs after the last key because growth of `keys_` could move the bytes the views point to.
    // For a repeated key emplace keeps the first position, the same one the scan in find()
    // returns.
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(key(entries_[i]), i);
}

std::string_view TopLevelMembers::key(const Entry& entry) const {
    return std::string_view(keys_).substr(entry.key_at, entry.key_size);
}

const TopLevelMembers::Entry* TopLevelMembers::find(std::string_view wanted) const {
    if (!index_.empty()) {
        const auto at = index_.find(wanted);
        return at == index_.end() ? nullptr : &entries_[at->second];
    }
    for (const Entry& entry : entries_) {
        if (key(entry) == wanted) return &entry;
    }
    return nullptr;
}

bool TopLevelMembers::has_string(std::string_view wanted) const {
    const Entry* found = find(wanted);
    return found != nullptr && found->kind == Kind::string;
}

std::size_t TopLevelMembers::position(std::string_view wanted) const {
    const Entry* found = find(wanted);
    return found == nullptr ? NOWHERE : static_cast<std::size_t>(found - entries_.data());
}

std::optional<std::string_view> TopLevelMembers::value_text_at(std::size_t position,
                                                               std::string& scratch) const {
    // NOWHERE is the largest std::size_t, so this test covers it too.
    if (position >= entries_.size()) return std::nullopt;
    const Entry& entry = entries_[position];
    const std::string_view value =
        std::string_view(values_).substr(entry.value_at, entry.value_size);
    if (entry.kind != Kind::container) return value;
    // The stored JSON is parsed again on each call, and the result views `scratch`, so it holds
    // only until the caller changes that string.
    scratch.clear();
    pelworth::append_value_text(scratch, parse_document(value, Encoding::valid_utf8));
    return scratch;
}

}  // namespace pelworth
