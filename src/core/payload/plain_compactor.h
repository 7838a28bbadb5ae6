#pragma once

#include <string>
#include <string_view>

namespace pelworth {

class TopLevelMembers;

// Writes the compact form of a payload straight from its text, without the reader, as nearly all
// telemetry needs: strings without escapes, no repeated key, no NaN or infinity, numbers that a
// double holds. Returns false on anything else, and on every error, leaving `out` and `members`
// to be written again by the reader. The text must be valid UTF-8. With `members`, an object's
// top-level members are taken down as compact_json_text takes them down.
bool write_plain_compact_json(std::string& out, std::string_view text, TopLevelMembers* members);

}  // namespace pelworth
