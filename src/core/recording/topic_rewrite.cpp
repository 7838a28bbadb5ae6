#include "core/recording/topic_rewrite.h"

#include "core/error.h"

namespace pelworth {

TopicRewrite TopicRewrite::parse(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0)
        throw ConfigError("A topic rewrite reads OLD=NEW, as devices/=staging/devices/: " +
                          std::string(text));
    return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::string TopicRewrite::apply(const std::string& topic) const {
    if (from.empty() || !topic.starts_with(from)) return topic;
    return to + topic.substr(from.size());
}

}  // namespace pelworth
