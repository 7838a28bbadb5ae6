#pragma once

#include <optional>
#include <ostream>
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
};

struct CommandLine {
    Options options;
    // Set when the program must end at once: 0 after the help text, 2 for a rejected command line.
    std::optional<int> exit_status;
};

// Reads the arguments after the program name. Help goes to `out`, a rejection to `err`.
CommandLine parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err);

}  // namespace pelworth
