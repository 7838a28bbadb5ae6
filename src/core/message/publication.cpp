#include "core/message/publication.h"

#include "core/payload/control_text.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

// The code points that the MQTT library refuses in a topic, besides broken UTF-8.
bool refused_code_point(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) ||
           (c & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::optional<std::string> why_topic_cannot_be_published(std::string_view topic) {
    if (topic.empty()) return "the topic is empty";
    if (topic.size() > MOST_TOPIC_BYTES)
        return "the topic is " + std::to_string(topic.size()) +
               " bytes long; MQTT allows at most 65535";
    if (topic.find('\0') != std::string_view::npos) return "the topic holds a NUL character";
    if (topic.find_first_of("+#") != std::string_view::npos)
        return "the topic holds a wildcard (+ or #), which only a subscription may";
    if (utf8::first_invalid_byte(topic)) return "the topic is not UTF-8";
    for (std::size_t at = 0; at < topic.size();) {
        const char32_t c = utf8::next_code_point(topic, at);
        if (refused_code_point(c)) return "the topic holds a control character or a noncharacter";
    }
    return std::nullopt;
}

std::string shown_topic(std::string_view topic) {
    constexpr std::size_t MOST_SHOWN = 200;
    std::string shown(topic.substr(0, MOST_SHOWN));
    // A NUL would end the line where it is printed: it is shown as the escape it stands for.
    std::string visible;
    for (const char c : utf8::repaired(shown)) {
        if (c == '\0')
            visible += "\\0";
        else
            visible += c;
    }
    visible = escape_controls(visible, ControlEscapes::one_line);
    if (topic.size() > MOST_SHOWN) visible += "…";
    return "\"" + visible + "\"";
}

}  // namespace pelworth
