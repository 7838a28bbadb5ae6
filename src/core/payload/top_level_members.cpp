#include "core/payload/top_level_members.h"

#include "core/payload/payload_document.h"
#include "core/reused_buffer.h"

namespace pelworth {

namespace {

// Objects at least this large are looked up through an index, so that reading every column of a
// log row costs time linear in the row.
constexpr std::size_t INDEXED_SIZE = 16;

}  // namespace

void TopLevelMembers::clear() {
    emptied_for_reuse(bytes_);
    entries_.clear();
    index_.clear();
    taken_ = false;
}

void TopLevelMembers::add_key(std::string_view key) {
    entries_.push_back(Entry{bytes_.size(), key.size()});
    bytes_.append(key);
}

void TopLevelMembers::add_string(std::string_view text) { add_value(text, Kind::string); }

void TopLevelMembers::add_literal(std::string_view text) { add_value(text, Kind::literal); }

void TopLevelMembers::add_container(std::string_view compact) {
    add_value(compact, Kind::container);
}

void TopLevelMembers::add_value(std::string_view text, Kind kind) {
    Entry& entry = entries_.back();
    entry.value_at = bytes_.size();
    entry.value_size = text.size();
    entry.kind = kind;
    bytes_.append(text);
}

void TopLevelMembers::finish() {
    taken_ = true;
    if (entries_.size() < INDEXED_SIZE) return;
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(key(entries_[i]), i);
}

std::string_view TopLevelMembers::key(const Entry& entry) const {
    return std::string_view(bytes_).substr(entry.key_at, entry.key_size);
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

bool TopLevelMembers::append_value_text(std::string& out, std::string_view wanted) const {
    const Entry* found = find(wanted);
    if (found == nullptr) return false;
    const std::string_view value =
        std::string_view(bytes_).substr(found->value_at, found->value_size);
    if (found->kind == Kind::container)
        pelworth::append_value_text(out, parse_document(value, Encoding::valid_utf8));
    else
        out.append(value);
    return true;
}

}  // namespace pelworth
