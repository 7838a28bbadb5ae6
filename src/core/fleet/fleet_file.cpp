#include "core/fleet/fleet_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <regex>
#include <vector>

#include "core/common/duration.h"
#include "core/files/whole_file.h"
#include "core/message/publication.h"
#include "core/payload/payload_template.h"

namespace pelworth {

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : ", ") + word;
    return out;
}

// A flow collection exactly as written, from its opening bracket to the one that closes it:
// the payload is a template ({{random:0:100}} is no YAML), so its text is what counts.
std::string flow_text(const std::string& content, std::size_t from) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < content.size(); ++i) {
        const char c = content[i];
        if (quote != 0) {
            if (c == '\\' && quote == '"')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return content.substr(from, i - from + 1);
    }
    return content.substr(from);
}

class FleetReader {
  public:
    FleetReader(std::filesystem::path file, std::string content)
        : file_(std::move(file)), content_(std::move(content)) {}

    Fleet read() {
        YAML::Node root;
        try {
            root = YAML::Load(content_);
        } catch (const YAML::Exception& e) {
            fail_at(e.mark, e.msg);
        }
        Fleet fleet;
        fleet.file = file_;
        const auto keys = mapping(
            root, "a fleet",
            {"name", "devices", "topic", "payload", "every", "duration", "count", "qos", "retain"},
            {"name", "devices", "topic"});
        fleet.name = text(keys.at("name"), "name");
        const auto devices = mapping(keys.at("devices"), "devices", {"count", "id"}, {"count"});
        fleet.count = integer(devices.at("count"), "count", 1, 1000000);
        if (devices.contains("id")) fleet.id = identity(devices.at("id"));
        fleet.topic = text(keys.at("topic"), "topic");
        if (const auto why = why_topic_cannot_be_published(fleet.for_device(fleet.topic, 1)))
            fail(keys.at("topic"), *why);
        if (keys.contains("payload")) fleet.payload = payload(keys.at("payload"));
        if (keys.contains("every")) fleet.every = duration(keys.at("every"), "every", true);
        if (keys.contains("duration") == keys.contains("count"))
            fail(root,
                 "a fleet runs for a duration or for a count of messages per device: give "
                 "one of them");
        if (keys.contains("duration"))
            fleet.duration = duration(keys.at("duration"), "duration", true);
        else
            fleet.messages = integer(keys.at("count"), "count", 1, 1000000000);
        if (keys.contains("qos"))
            fleet.qos = static_cast<int>(integer(keys.at("qos"), "qos", 0, 2));
        if (keys.contains("retain")) {
            const YAML::Node& node = keys.at("retain");
            if (!node.IsScalar() || (node.Scalar() != "true" && node.Scalar() != "false"))
                fail(node, "retain is true or false");
            fleet.retain = node.Scalar() == "true";
        }
        return fleet;
    }

    [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const {
        fail_at(node.Mark(), what);
    }
    [[noreturn]] void fail_at(const YAML::Mark& mark, const std::string& what) const {
        const int line = mark.is_null() ? 1 : mark.line + 1;
        const int column = mark.is_null() ? 1 : mark.column + 1;
        throw FleetFileError(file_.string() + ":" + std::to_string(line) + ":" +
                             std::to_string(column) + ": " + what);
    }

  private:
    using Keys = std::map<std::string, YAML::Node>;

    Keys mapping(const YAML::Node& node, const std::string& what,
                 const std::vector<std::string>& allowed,
                 const std::vector<std::string>& required) const {
        if (!node.IsMap()) fail(node, what + " is a mapping of " + joined(allowed));
        Keys keys;
        for (const auto& entry : node) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                fail(entry.first, "unknown key \"" + key + "\" in " + what + " (expected " +
                                      joined(allowed) + ")");
            if (!keys.emplace(key, entry.second).second)
                fail(entry.first, "the key \"" + key + "\" is given twice");
        }
        for (const std::string& key : required)
            if (!keys.contains(key)) fail(node, what + " needs " + key);
        return keys;
    }

    std::string text(const YAML::Node& node, const std::string& what) const {
        if (!node.IsScalar()) fail(node, what + " is a text");
        return node.Scalar();
    }

    std::uint64_t integer(const YAML::Node& node, const std::string& what, std::uint64_t low,
                          std::uint64_t high) const {
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        std::uint64_t number = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            number < low || number > high)
            fail(node, what + " is a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
        return number;
    }

    std::chrono::milliseconds duration(const YAML::Node& node, const std::string& what,
                                       bool above_zero) const {
        const auto value = node.IsScalar() ? duration_named(node.Scalar()) : std::nullopt;
        if (!value || (above_zero && value->count() == 0))
            fail(node, what + " is a duration above zero: a number with ms, s or min (500ms, 1s)");
        return *value;
    }

    std::string identity(const YAML::Node& node) const {
        const std::string value = text(node, "id");
        static const std::regex PLACEHOLDER(R"(\{n(:[0-9]{1,2})?\})");
        if (!std::regex_search(value, PLACEHOLDER))
            fail(node,
                 "id holds {n} or {n:WIDTH}, so that every device has an identity of its own");
        return value;
    }

    std::string payload(const YAML::Node& node) const {
        std::string value;
        if (node.IsScalar()) {
            value = node.Scalar();
        } else if ((node.IsMap() || node.IsSequence()) && !node.Mark().is_null() &&
                   (content_[node.Mark().pos] == '{' || content_[node.Mark().pos] == '[')) {
            value = flow_text(content_, static_cast<std::size_t>(node.Mark().pos));
        } else if (!node.IsNull()) {
            fail(node,
                 "payload is written in braces on its line, {\"unit\": \"{id}\"}, or as a "
                 "quoted text");
        }
        try {
            PayloadTemplate{value};
        } catch (const PayloadError& e) {
            fail(node, std::string("the payload's template cannot be used: ") + e.what());
        }
        return value;
    }

    std::filesystem::path file_;
    std::string content_;
};

}  // namespace

Fleet read_fleet(const std::filesystem::path& file) {
    std::string content;
    try {
        content = read_whole_file(file);
    } catch (const ConfigError& e) {
        throw FleetFileError(e.what());
    }
    return FleetReader(file, std::move(content)).read();
}

}  // namespace pelworth
