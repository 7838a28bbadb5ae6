/*
 * Turns a payload object into lines of text, cuts that text to a size that can be shown, and leads
 * from a shown line back to the payload's members. `render_status` calls itself for arrays of
 * objects and appends everything to one string. `plottable_on_line` relies on its layout: the key,
 * then ": ", with spaces in front only for nested lines.
 */
#include "core/monitor/status_text.h"

#include "core/common/error.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr std::size_t KEY_WIDTH = 30;
constexpr int NESTED_INDENT = 3;

// The first element decides for the whole array: a later one that is not an object makes the
// nested `render_status` throw. An empty array is rendered as value text.
bool starts_with_object(const Value& value) {
    const auto* array = value.as<Value::Array>();
    return array != nullptr && !array->empty() && array->front().is<Value::Object>();
}

}  // namespace

void render_status(const Value& dictionary, std::string& out, int padding) {
    const auto* members = dictionary.as<Value::Object>();
    if (members == nullptr) throw PayloadError("the payload is not an object");
    for (const Member& member : *members) {
        out.append(static_cast<std::size_t>(padding), ' ');
        utf8::append_padded(out, member.key + ": ", KEY_WIDTH);
        if (starts_with_object(member.value)) {
            // Nested objects are always indented by 3, not by their parent's indent plus 3.
            for (const Value& element : *member.value.as<Value::Array>()) {
                out += '\n';
                render_status(element, out, NESTED_INDENT);
            }
        } else {
            append_value_text(out, member.value);
            out += '\n';
        }
    }
}

std::vector<MemberPath> plottable_on_line(const Value& dictionary, std::string_view line,
                                          std::size_t most) {
    const auto* members = dictionary.as<Value::Object>();
    if (members == nullptr || line.starts_with(' ')) return {};
    // A key may hold ": " itself; the line's key is the first such cut that names a member.
    for (std::size_t cut = line.find(": "); cut != std::string_view::npos;
         cut = line.find(": ", cut + 1)) {
        const std::string_view key = line.substr(0, cut);
        for (const Member& member : *members) {
            if (member.key != key) continue;
            std::vector<MemberPath> found = plottable_members(member.value, most);
            // The paths found start at the member, so its key goes in front to make them start at
            // `dictionary`.
            for (MemberPath& path : found) path.insert(path.begin(), member.key);
            return found;
        }
    }
    return {};
}

std::string shown_part(const std::string& rendered, std::size_t limit, std::size_t line_limit) {
    // Cuts fall between characters: back over UTF-8 continuation bytes.
    const auto between_characters = [&](std::size_t at, std::size_t floor) {
        while (at > floor && at < rendered.size() &&
               (static_cast<unsigned char>(rendered[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    // For "abcdé" (6 bytes) and a limit of 5, the cut would split the é and moves back to 4; the
    // closing note then counts 2 bytes.
    const std::size_t cut = between_characters(std::min(limit, rendered.size()), 0);
    std::string out;
    out.reserve(cut + 64);
    for (std::size_t start = 0; start < cut;) {
        std::size_t end = rendered.find('\n', start);
        if (end == std::string::npos || end > cut) end = cut;
        if (end - start <= line_limit) {
            out.append(rendered, start, end - start);
        } else {
            const std::size_t at = between_characters(start + line_limit, start);
            out.append(rendered, start, at - start);
            // Counts only up to `end`, which never passes `cut`; the closing note counts the rest,
            // so no byte is counted twice.
            out += " [" + std::to_string(end - at) + " more bytes on this line not shown]";
        }
        if (end < cut) out += '\n';
        start = end + 1;
    }
    if (cut < rendered.size())
        out += "\n[" + std::to_string(rendered.size() - cut) + " more bytes not shown]\n";
    return out;
}

}  // namespace pelworth
