/*
 * Turns the program's arguments into Options, with one table of options driving the usage line,
 * the help text, the parser's description and the copying of values into fields. Parsing does not
 * end the program itself: it leaves an exit status in the CommandLine for the caller to act on.
 * Taking the password from the environment is a separate step on the filled Options, so it belongs
 * after parsing.
 */
#include "options.h"

#include <boost/program_options.hpp>
#include <cstdlib>

namespace po = boost::program_options;

namespace pelworth {

namespace {

// The member pointer says which Options field a row fills, so one loop can store every option.
struct OptionRow {
    const char* name;
    const char* metavar;
    std::optional<std::string> Options::*field;
    const char* help;
};

const OptionRow OPTION_TABLE[] = {
    {"address", "ADDRESS", &Options::address, "The IP address and port of the broker <ip>:<port>"},
    {"username", "USERNAME", &Options::username, "Username for the broker"},
    {"password", "PASSWORD", &Options::password, "Password for the broker"},
    {"base-url", "BASE_URL", &Options::base_url, "Set the base url for API calls"},
    {"filter", "FILTER", &Options::filter, "The topic to filter MQTT messages"},
    {"cafile", "FILE", &Options::cafile, "PEM certificates to trust instead of the system store"},
    {"cert", "FILE", &Options::cert, "Client certificate for a TLS broker"},
    {"key", "FILE", &Options::key, "Private key of the client certificate"},
};

constexpr const char* DESCRIPTION = "Launches Pelworth";

std::string usage_line() {
    std::string line = "usage: pelworth [-h]";
    for (const auto& option : OPTION_TABLE) line += std::string(" [--") + option.name + " " + option.metavar + "]";
    return line;
}

void print_help(std::ostream& out) {
    out << usage_line() << "\n\n" << DESCRIPTION << "\n\noptions:\n";
    // Help texts start after a 22-character column: "--address ADDRESS" is 17 long and gets 5
    // spaces, while a left part of 22 or more gets a single one.
    const auto row = [&out](const std::string& left, const char* help) {
        out << "  " << left << std::string(left.size() < 22 ? 22 - left.size() : 1, ' ') << help << "\n";
    };
    row("-h, --help", "show this help message and exit");
    for (const auto& option : OPTION_TABLE) row(std::string("--") + option.name + " " + option.metavar, option.help);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err) {
    po::options_description description;
    description.add_options()("help,h", "");
    for (const auto& option : OPTION_TABLE) description.add_options()(option.name, po::value<std::string>(), option.help);

    CommandLine result;
    try {
        // The empty positional description makes a stray word an error; without it the word would
        // arrive under an empty key and the loop below would pass over it.
        const auto parsed = po::command_line_parser(arguments)
                                .options(description)
                                .positional(po::positional_options_description())
                                .style(po::command_line_style::default_style &
                                       ~po::command_line_style::allow_sticky)
                                .run();
        // Walked in order rather than stored, so that an option given twice keeps its last value.
        for (const auto& given : parsed.options) {
            // The whole line has been parsed by now, so an unknown option is rejected even when
            // help is asked for too.
            if (given.string_key == "help") {
                print_help(out);
                result.exit_status = 0;
                return result;
            }
            for (const auto& option : OPTION_TABLE) {
                if (given.string_key != option.name) continue;
                // An option-like word after an option is its missing value, not the value.
                if (given.value.front().starts_with('-'))
                    throw po::error(std::string("argument --") + option.name + ": expected one argument");
                result.options.*option.field = given.value.front();
            }
        }
    } catch (const po::error& e) {
        reject_command_line(err, e.what());
        // Fields stored before the error stay filled, so the status has to be checked before the
        // options are used.
        result.exit_status = 2;
    }
    return result;
}

void reject_command_line(std::ostream& err, const std::string& reason) {
    err << usage_line() << "\npelworth: error: " << reason << "\n";
}

void take_password_from_environment(Options& options) {
    // A password from the command line wins, and a variable that is set but empty still gives a
    // password, an empty one.
    if (!options.username || options.password) return;
    if (const char* password = std::getenv("PELWORTH_PASSWORD")) options.password = password;
}

}  // namespace pelworth
