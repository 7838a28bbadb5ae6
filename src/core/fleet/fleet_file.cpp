/*
 * Loads a fleet's YAML text and turns it into a Fleet, stopping at the first value that does not
 * fit. read_fleet() loads the text and hands it to a FleetReader, which parses it, checks the keys
 * and then fills the fields one by one. The raw text is kept beside the parsed nodes, because a
 * payload in braces is cut out of it by position. Optional keys that are absent leave the defaults
 * of Fleet in place.
 */
#include "core/fleet/fleet_file.h"

#include <regex>
#include <vector>

#include "core/files/whole_file.h"
#include "core/files/yaml_fields.h"
#include "core/message/publication.h"
#include "core/payload/payload_template.h"

namespace pelworth {

namespace {

// A flow collection exactly as written, from its opening bracket to the one that closes it:
// the payload is a template ({{random:0:100}} is no YAML), so its text is what counts.
std::string flow_text(const std::string& content, std::size_t from) {
    // Brackets in quotes do not count, so {"a": "}"} comes back whole. {"v": {{seq}}} climbs to
    // depth 3 and ends at the bracket that brings it back to 0.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < content.size(); ++i) {
        const char c = content[i];
        if (quote != 0) {
            // In YAML a backslash escapes only within double quotes, so \" does not end the text
            // there. A doubled '' in single quotes closes and opens again, which needs no case.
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

class FleetReader : public YamlFields<FleetFileError> {
  public:
    // The base is built before the members, so it gets its copy of the path before file_ moves it
    // away.
    FleetReader(std::filesystem::path file, std::string content)
        : YamlFields(file), file_(std::move(file)), content_(std::move(content)) {}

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
        fleet.name = scalar(keys.at("name"), "name");
        const auto devices = mapping(keys.at("devices"), "devices", {"count", "id"}, {"count"});
        fleet.count = static_cast<std::uint64_t>(integer(devices.at("count"), "count", 1, 1000000));
        if (devices.contains("id")) fleet.id = identity(devices.at("id"));
        fleet.topic = scalar(keys.at("topic"), "topic");
        // The placeholders are filled in for device 1 before the check, so the id has to be read
        // before the topic.
        if (const auto why = why_topic_cannot_be_published(fleet.for_device(fleet.topic, 1)))
            fail(keys.at("topic"), *why);
        if (keys.contains("payload")) fleet.payload = payload(keys.at("payload"));
        if (keys.contains("every"))
            fleet.every = duration(keys.at("every"), "every", Zero::refused);
        // Equal answers mean both keys or neither. After this, exactly one of fleet.duration and
        // fleet.messages is set.
        if (keys.contains("duration") == keys.contains("count"))
            fail(root,
                 "a fleet runs for a duration or for a count of messages per device: give "
                 "one of them");
        if (keys.contains("duration"))
            fleet.duration = duration(keys.at("duration"), "duration", Zero::refused);
        else
            fleet.messages =
                static_cast<std::uint64_t>(integer(keys.at("count"), "count", 1, 1000000000));
        if (keys.contains("qos"))
            fleet.qos = static_cast<int>(integer(keys.at("qos"), "qos", 0, 2));
        if (keys.contains("retain")) fleet.retain = truth(keys.at("retain"), "retain");
        return fleet;
    }

  private:
    std::string identity(const YAML::Node& node) const {
        const std::string value = scalar(node, "id");
        // A placeholder anywhere in the id is enough. The width has one or two digits: an id whose
        // only placeholder is {n:100} is refused.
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
            // Built only to see whether it throws, then dropped; the fleet keeps the text.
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
        // Rethrown so that a caller of read_fleet() has one type to catch for unreadable and
        // invalid files.
        throw FleetFileError(e.what());
    }
    return FleetReader(file, std::move(content)).read();
}

}  // namespace pelworth
