#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace pelworth {

// A search that cannot be read; `position` is the byte of the query where reading stopped.
class QueryError : public Error {
  public:
    QueryError(std::size_t position, const std::string& reason)
        : Error("The search cannot be read at character " + std::to_string(position + 1) + ": " +
                reason),
          position(position),
          reason(reason) {}
    std::size_t position;
    std::string reason;
};

// What the search entry finds. Plain text finds messages whose topic or payload holds it. A
// condition tests members: `battery < 20`, `mode == "dock"`, `position.lat > 52.1`,
// `exists(alarm)`, `topic ~ "unit-3"`, `topic ~ /unit-[0-9]+/` (a regular expression, also for a
// member), joined with `and`, `or`, `not` and parentheses. Plain text ending in " /i" ignores the
// case of letters A to Z. A
// comparison with a member that is missing, or of another kind (a number against text), is false;
// `~` finds text within the member's or the topic's text.
class MessageQuery {
  public:
    // Throws QueryError for a condition that cannot be read.
    static MessageQuery parse(std::string_view text);

    // The payload is the compact JSON that the store keeps.
    bool matches(std::string_view topic, std::string_view payload) const;
    // Plain text is matched by a byte search alone, without reading the payload's members.
    bool is_plain_text() const { return condition_ == nullptr; }
    // Whether plain text is in `part`, a topic or a payload.
    bool text_in(std::string_view part) const;
    // Plain text that is matched byte for byte (not ignoring case), for a search across many
    // payloads at once.
    std::optional<std::string_view> exact_text() const {
        if (condition_ || caseless_) return std::nullopt;
        return text_;
    }

    class Condition;

  private:
    std::string text_;
    bool caseless_ = false;  // plain text ending in " /i": letters A to Z match either case
    std::shared_ptr<const Condition> condition_;
};

}  // namespace pelworth
