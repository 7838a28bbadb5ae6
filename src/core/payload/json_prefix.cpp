#include "core/payload/json_prefix.h"

namespace pelworth {

namespace {

bool ends_value(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The first `count` open containers closed, innermost first.
std::string closers(const std::string& open, std::size_t count) {
    std::string out;
    for (std::size_t i = count; i-- > 0;) out += open[i] == '{' ? '}' : ']';
    return out;
}

bool one_of_at(std::string_view text, std::size_t at, std::string_view bytes) {
    return at < text.size() && bytes.find(text[at]) != std::string_view::npos;
}

}  // namespace

std::string closed_json_prefix(std::string_view start) {
    std::string open;  // the containers open at the scan's place, outermost first
    // The last place where the text may be closed, and how many containers were open there.
    std::size_t cut = 0;
    std::size_t open_at_cut = 0;
    bool expecting_key = false;  // the next string in this object is a key
    std::size_t at = 0;
    const auto may_cut_here = [&] {
        cut = at;
        open_at_cut = open.size();
    };
    while (at < start.size()) {
        const char c = start[at];
        if (c == '{' || c == '[') {
            open += c;
            expecting_key = c == '{';
            ++at;
            may_cut_here();
        } else if (c == '}' || c == ']') {
            // A payload kept as it came, not JSON: what it makes is refused by the parse.
            if (open.empty()) break;
            open.pop_back();
            expecting_key = false;
            ++at;
            may_cut_here();
        } else if (c == ',') {
            expecting_key = !open.empty() && open.back() == '{';
            ++at;
        } else if (c == '"') {
            const bool key = expecting_key;
            expecting_key = false;
            // Through the string, noting the end of its last whole character.
            std::size_t whole = ++at;
            std::size_t left_in_character = 0;
            bool closed = false;
            while (at < start.size()) {
                const auto byte = static_cast<unsigned char>(start[at]);
                if (left_in_character > 0) {
                    --left_in_character;
                } else if (byte == '"') {
                    closed = true;
                    break;
                } else if (byte == '\\') {
                    // \uD83D\uDE00 is one character: a cut between its halves is no whole one.
                    const bool unicode = one_of_at(start, at + 1, "u");
                    const bool high_half = unicode && one_of_at(start, at + 2, "dD") &&
                                           one_of_at(start, at + 3, "89abAB");
                    left_in_character = high_half ? 11 : unicode ? 5 : 1;
                } else if (byte >= 0xC0) {
                    left_in_character = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
                }
                ++at;
                if (left_in_character == 0) whole = at;
            }
            if (!closed) {
                // Cut inside the string: a value is kept as far as it is whole; a key is not.
                if (key) break;
                return std::string(start.substr(0, whole)) + '"' + closers(open, open.size());
            }
            ++at;
            if (!key) may_cut_here();
        } else if (c == ':' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++at;
        } else {
            // A number or a literal, complete only where something follows it.
            std::size_t end = at;
            while (end < start.size() && !ends_value(start[end])) ++end;
            if (end == start.size()) break;
            at = end;
            may_cut_here();
        }
    }
    return std::string(start.substr(0, cut)) + closers(open, open_at_cut);
}

}  // namespace pelworth
