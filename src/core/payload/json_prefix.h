#pragma once

#include <string>
#include <string_view>

namespace pelworth {

// The start of a JSON text made whole: what the start holds up to its last complete value, text
// cut off inside a string kept up to its last whole character and closed, and every object and
// array still open closed. A number, a key or a literal that the cut leaves incomplete is left out.
// `start` is the beginning of a valid JSON text.
std::string closed_json_prefix(std::string_view start);

}  // namespace pelworth
