#pragma once

#include <string>
#include <string_view>

namespace pelworth {

// Replaces a topic's leading `from` with `to`, as `devices/=staging/devices/` reads: a topic that
// does not begin with `from` stays as it is.
struct TopicRewrite {
    std::string from;
    std::string to;

    // "OLD=NEW" split at its first '='; throws ConfigError without one, with an empty OLD, or
    // with a wildcard in NEW.
    static TopicRewrite parse(std::string_view text);
    std::string apply(const std::string& topic) const;
};

}  // namespace pelworth
