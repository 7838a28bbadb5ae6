/*
 * Turns YAML nodes into checked C++ values and throws the caller's Failure type, built from one
 * string, at the first mistake. A reader usually calls mapping to get a node's values by key, then
 * passes each value to scalar, integer, truth or duration along with a phrase that opens the error
 * message. Each refusal goes through fail to fail_at, which puts the file and position in front.
 * The object holds nothing but the file's path, so its calls do not depend on one another.
 */
#pragma once

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/common/duration.h"

namespace pelworth {

// Reads the fields of a YAML file that the user writes (a scenario, a fleet), refusing each
// mistake as `Failure` with "FILE:LINE:COLUMN: what was expected".
template <typename Failure>
class YamlFields {
  public:
    using Keys = std::map<std::string, YAML::Node>;

    explicit YamlFields(std::filesystem::path file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
        fail_at(node.Mark(), what);
    }
    [[noreturn]] void fail_at(const YAML::Mark& mark, const std::string& what) const {
        const int line = mark.is_null() ? 1 : mark.line + 1;
        const int column = mark.is_null() ? 1 : mark.column + 1;
        throw Failure(file_.string() + ":" + std::to_string(line) + ":" + std::to_string(column) +
                      ": " + what);
    }

    // The mapping's values by key, refusing a key that is not `allowed`, one given twice, and a
    // `required` one that is missing.
    Keys mapping(const YAML::Node& node, const std::string& what,
                 const std::vector<std::string>& allowed,
                 const std::vector<std::string>& required) const {
        if (!node.IsMap()) fail(node, what + " is a mapping of " + joined(allowed));
        Keys keys;
        for (const auto& entry : node) {
            // A key that is itself a list or a mapping becomes "", which is then refused as
            // unknown unless `allowed` holds an empty text.
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                fail(entry.first, "unknown key \"" + key + "\" in " + what + " (expected " +
                                      joined(allowed) + ")");
            // emplace leaves the first value in place and reports the repeat through `second`.
            if (!keys.emplace(key, entry.second).second)
                fail(entry.first, "the key \"" + key + "\" is given twice");
        }
        // A missing key has no position of its own, so the error points at the mapping.
        for (const std::string& key : required)
            if (!keys.contains(key)) fail(node, what + " needs " + key);
        return keys;
    }

    std::string scalar(const YAML::Node& node, const std::string& what) const {
        if (!node.IsScalar()) fail(node, what + " is a text");
        return node.Scalar();
    }

    long long integer(const YAML::Node& node, const std::string& what, long long low,
                      long long high) const {
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        long long number = 0;
        // Stops at the first character that is no digit, so "1.5" and "0x10" fail the end check
        // below, and a number too large for long long sets `error`. Both bounds are included.
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            number < low || number > high)
            fail(node, what + " is a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
        return number;
    }

    bool truth(const YAML::Node& node, const std::string& what) const {
        // Only these exact spellings count: "yes" and "True" are refused.
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        if (value != "true" && value != "false") fail(node, what + " is true or false");
        return value == "true";
    }

    enum class Zero { allowed, refused };
    std::chrono::milliseconds duration(const YAML::Node& node, const std::string& what,
                                       Zero zero = Zero::allowed) const {
        const auto value = node.IsScalar() ? duration_named(node.Scalar()) : std::nullopt;
        // Comes before the general check so that an unreadable text also gets the message asking
        // for more than zero. "0.4ms" is refused here too, since it rounds to 0.
        if (zero == Zero::refused && (!value || value->count() == 0))
            fail(node, what + " is a duration above zero: a number with ms, s or min (500ms, 1s)");
        if (!value) fail(node, what + " is a duration: a number with ms, s or min (500ms, 2s)");
        return *value;
    }

    // Puts the comma before each word but the first: {"a", "b"} gives "a, b", and an empty list
    // gives "".
    static std::string joined(const std::vector<std::string>& words) {
        std::string out;
        for (const std::string& word : words) out += (out.empty() ? "" : ", ") + word;
        return out;
    }

  private:
    // Used only to name the file in messages; nothing here opens it.
    std::filesystem::path file_;
};

}  // namespace pelworth
