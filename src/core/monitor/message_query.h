#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Where the members that a condition names have their keys in payloads. Alone, it searches each
// payload. Over a slice of the store, it searches the slice from a payload on: a hit beyond the
// payload answers for every payload up to the hit, so that a key which most payloads lack costs one
// pass over the slice rather than a search of each payload.
class KeyFinder {
  public:
    // The payloads that follow are views into `bytes`, in order.
    void start_slice(std::string_view bytes);
    // Where `key_text`, the key of the condition's `number`th member, first lies in `payload`; npos
    // where it does not.
    std::size_t first(std::size_t number, std::string_view key_text, std::string_view payload);

  private:
    struct Hit {
        std::size_t at = 0;  // in the slice, at or after the payload last searched from
        bool searched = false;
    };
    std::string_view slice_;
    std::vector<Hit> hits_;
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
    bool matches(std::string_view topic, std::string_view payload, KeyFinder& keys) const;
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
