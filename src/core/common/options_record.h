#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelworth {

// The parsed command line; each field is absent unless its option was given.
struct Options {
    std::optional<std::string> address;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> base_url;
    std::optional<std::string> filter;
    std::optional<std::string> cafile;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    std::optional<std::string> mqtt_version;
    std::optional<std::string> profile;
    // Given again and again, as curl's -H: every one counts, where other options keep the last.
    std::vector<std::string> header;
    std::optional<std::string> record;
    std::optional<std::string> open;
    std::optional<std::string> replay;
    std::optional<std::string> speed;
    std::optional<std::string> topic_rewrite;
    // Scenario files and folders, as many as follow the option.
    std::vector<std::string> run;
    std::optional<std::string> junit;
    std::optional<std::string> report;
    std::optional<std::string> simulate;
    std::optional<std::string> connections;
    // The fleet file and the folder to write into.
    std::vector<std::string> export_locust;
    bool operator==(const Options&) const = default;
};

}  // namespace pelworth
