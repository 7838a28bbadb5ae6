#pragma once

#include <string_view>

namespace pelworth {

// Whether `topic` passes the message list's `filter`: level by level at every "/", "+" matching
// any one level and "#" the rest; the empty filter passes everything. Not
// mosquitto_topic_matches_sub, which refuses filters such as "a#" outright and keeps "$" topics
// from wildcards, where the list compares plain levels.
bool topic_matches(std::string_view filter, std::string_view topic);

}  // namespace pelworth
