/*
 * Parses an OLD=NEW rule and swaps the matching start of a topic, comparing the text literally.
 */
#include "core/recording/topic_rewrite.h"

#include "core/common/error.h"

namespace pelworth {

TopicRewrite TopicRewrite::parse(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
        throw ConfigError("A topic rewrite reads OLD=NEW, as devices/=staging/devices/: " +
                          std::string(text));
    // Only the first '=' splits: "a=b=c" gives OLD "a" and NEW "b=c". An empty NEW is accepted and
    // just strips OLD.
    const std::string_view to = text.substr(equals + 1);
    // What is published must be a topic, never a filter.
    if (to.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos)
        throw ConfigError("A topic rewrite's NEW may hold neither + nor #: " + std::string(text));
    return {std::string(text.substr(0, equals)), std::string(to)};
}

std::string TopicRewrite::apply(const std::string& topic) const {
    // An empty `from`, as in a default rewrite, changes nothing.
    if (from.empty() || !topic.starts_with(from)) return topic;
    return to + topic.substr(from.size());
}

}  // namespace pelworth
