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
    std::optional<std::string> cafile;
    std::optional<std::string> cert;
    std::optional<std::string> key;
};

struct CommandLine {
    Options options;
    // Set when the program must end at once: 0 after the help text, 2 for a rejected command line.
    std::optional<int> exit_status;
};

// Reads the arguments after the program name. Help goes to `out`, a rejection to `err`.
CommandLine parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err);

// The usage line and error text of a rejected command line, for a rejection found after parsing.
void reject_command_line(std::ostream& err, const std::string& reason);

// The manual page, made from the same option table as the help, so that the two cannot drift apart.
void write_man_page(std::ostream& out);

// Takes the password from PELWORTH_PASSWORD when a user name is given without one, so that it
// need not appear in the process list.
void take_password_from_environment(Options& options);

}  // namespace pelworth
