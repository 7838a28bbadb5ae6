#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload/payload_document.h"

namespace pelworth {

// Keys from the payload object down to one member: {"position", "lat"}.
using MemberPath = std::vector<std::string>;

// The dotted form that the user reads: position.lat.
std::string member_name(const MemberPath& path);

// What a payload holds at a member, read only as far as the member, without building a document.
struct MemberFound {
    enum class Kind { null, truth, number, text, container };
    Kind kind = Kind::null;
    double number = 0;  // of a number, or 1 and 0 for true and false
    std::string text;   // of text
};
// Nothing when the payload lacks the member (or is not an object, for a path of any length).
std::optional<MemberFound> member_at(std::string_view payload, const MemberPath& path);

// A member that conditions name, to be looked up in many payloads of the compact form that the
// store keeps, which writes every key as "key": .
struct WantedMember {
    explicit WantedMember(MemberPath path);
    // What `member_at` finds, found sooner: a payload without the key's text lacks the member,
    // which a byte search settles at once, and a key that the search finds at the top level has
    // its value read there.
    std::optional<MemberFound> find_in(std::string_view payload) const;
    // The same, given where the first key's text first lies in the payload (npos where it does
    // not), as a search across many payloads at once found it.
    std::optional<MemberFound> found_from(std::string_view payload, std::size_t first_key) const;

    MemberPath path;
    // Each key of the path as the compact form writes it, `position":` and `lat":`: looked for
    // from the key's first letter, since quotes are everywhere in JSON and a search from each
    // would stop at them all.
    std::vector<std::string> key_texts;
};

// The member's value as a plotted number: numbers as they are, true and false as 1 and 0.
// Nothing when the payload lacks the member or its value is anything else (text, null, NaN,
// an infinity, a container). Reads only as far as the member, without building a document.
std::optional<double> number_at(std::string_view payload, const MemberPath& path);

// The members under `value` (itself included, as the empty path) that hold a number or a truth
// value, in document order, through nested objects; at most `most`.
std::vector<MemberPath> plottable_members(const Value& value, std::size_t most);

}  // namespace pelworth
