#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelworth::utf8 {

// Offset of the first byte that breaks UTF-8 (overlong forms and surrogates count as broken),
// or nothing when the whole text is valid.
std::optional<std::size_t> first_invalid_byte(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 text and moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_code_point(std::string& out, char32_t cp);

std::size_t code_point_count(std::string_view text);

// Appends `text` and then blanks until `width` characters were written; never cuts `text`.
void append_padded(std::string& out, std::string_view text, std::size_t width);

}  // namespace pelworth::utf8

namespace pelworth::utf8 {

// `text` with every byte that breaks UTF-8 replaced by U+FFFD.
std::string repaired(std::string_view text);

}  // namespace pelworth::utf8
