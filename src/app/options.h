#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/common/options_record.h"

namespace pelworth {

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
// need not appear in the process list; the variable is wiped and removed.
void take_password_from_environment(Options& options);

// Overwrites the values of the password and header options in the arguments, so that neither the
// process list nor the process's memory shows them once they have been parsed.
void wipe_password_arguments(int argc, char** argv);

}  // namespace pelworth
