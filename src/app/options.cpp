/*
 * Turns the words of the command line into an options record and writes the help and the manual
 * page, with one table behind all three. The parser resolves each name against the table and
 * stores the value through the row's member pointer. A bad word is thrown internally and leaves as
 * exit status 2, while help and version leave as 0. Two separate steps handle secrets: one takes
 * the password from the environment, the other overwrites argument memory and must run after the
 * arguments have been copied.
 */
#include "app/options.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "core/common/secret.h"

namespace pelworth {

namespace {

// A row sets either `field` or `list`. The parser tests `list` first and otherwise writes through
// `field` without a check, so a row with neither would use a null member pointer.
struct OptionRow {
    const char* name;
    const char* metavar;
    std::optional<std::string> Options::*field;
    const char* help;
    // Set for an option that may be given again and again; `field` is then unused.
    std::vector<std::string> Options::*list = nullptr;
    // How many words the option takes: ONE_OR_MORE takes every word up to the next option.
    int words = 1;
};

constexpr int ONE_OR_MORE = -1;

// A new row is enough to have an option parsed and listed in the help and the manual, in this
// order. It can also break abbreviations: --repl means replay, and another name beginning with
// repl would make it ambiguous. A secret value needs more, because wipe_password_arguments names
// its options itself and does not read this table.
const OptionRow OPTION_TABLE[] = {
    {"address", "ADDRESS", &Options::address, "The IP address and port of the broker <ip>:<port>"},
    {"username", "USERNAME", &Options::username, "Username for the broker"},
    {"password", "PASSWORD", &Options::password, "Password for the broker"},
    {"base-url", "BASE_URL", &Options::base_url, "Set the base url for API calls"},
    {"filter", "FILTER", &Options::filter, "The topic to filter MQTT messages"},
    {"cafile", "FILE", &Options::cafile, "PEM certificates to trust instead of the system store"},
    {"cert", "FILE", &Options::cert, "Client certificate for a TLS broker"},
    {"key", "FILE", &Options::key, "Private key of the client certificate"},
    {"mqtt-version", "VERSION", &Options::mqtt_version,
     "MQTT protocol version: 3.1.1 (the default) or 5"},
    {"profile", "NAME", &Options::profile,
     "Connect with a saved connection profile; the options given beside it take precedence"},
    {"header", "HEADER", nullptr,
     "A header \"Name: value\" for every REST request (repeatable; ${NAME} in the value is read "
     "from the environment when the request is sent)",
     &Options::header},
    {"record", "FILE", &Options::record,
     "Record every message into a new SQLite file (never replaces a file)"},
    {"open", "FILE", &Options::open, "Show a recording instead of connecting to a broker"},
    {"replay", "FILE", &Options::replay,
     "Publish a recording to the broker of --address without a window, then exit"},
    {"speed", "SPEED", &Options::speed,
     "Replay speed: 1 as recorded (the default), 10 ten times faster, max as fast as possible"},
    {"topic-rewrite", "OLD=NEW", &Options::topic_rewrite,
     "Replay topics that begin with OLD under NEW instead"},
    {"run", "PATH", nullptr,
     "Run scenario files (or every *.yaml and *.yml of a folder, in name order) without a "
     "window, then exit",
     &Options::run, ONE_OR_MORE},
    {"junit", "FILE", &Options::junit, "With --run: write the results as a JUnit XML file"},
    {"report", "FILE", &Options::report, "With --run: write the results as a JSON file"},
    {"simulate", "FLEET", &Options::simulate,
     "Publish a fleet file's devices to the broker of --address without a window, then exit"},
    {"connections", "K", &Options::connections,
     "With --simulate: share the devices over K connections instead of one each"},
    {"export-locust", "FLEET DIR", nullptr,
     "Write DIR/locustfile.py and DIR/fleet.json, to run the fleet on a Locust cluster",
     &Options::export_locust, 2},
};

constexpr const char* DESCRIPTION = "Launches Pelworth";
constexpr const char* HELP_HELP = "show this help message and exit";
constexpr const char* VERSION_HELP = "show the program's version number and exit";

// As argparse writes an option that takes one word or more.
std::string metavars(const OptionRow& option) {
    const std::string one = option.metavar;
    return option.words == ONE_OR_MORE ? one + " [" + one + " ...]" : one;
}

std::string usage_line() {
    std::string line = "usage: pelworth [-h] [--version]";
    for (const auto& option : OPTION_TABLE)
        line += std::string(" [--") + option.name + " " + metavars(option) + "]";
    return line;
}

void print_help(std::ostream& out) {
    out << usage_line() << "\n\n" << DESCRIPTION << "\n\noptions:\n";
    // As argparse lays it out: an option too long for the column puts its help on the next line.
    const auto row = [&out](const std::string& left, const char* help) {
        out << "  " << left;
        // Help starts after 24 characters: two spaces and 22 for the option. --version has 9
        // characters and gets 13 spaces of padding; --mqtt-version VERSION has exactly 22, which
        // would leave no gap, so its help moves to the next line.
        if (left.size() < 22)
            out << std::string(22 - left.size(), ' ');
        else
            out << "\n" << std::string(24, ' ');
        out << help << "\n";
    };
    row("-h, --help", HELP_HELP);
    row("--version", VERSION_HELP);
    for (const auto& option : OPTION_TABLE)
        row(std::string("--") + option.name + " " + metavars(option), option.help);
}

class CommandLineError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Flags take no value and end the parsing, so they are not in the table; find_option, the usage
// line, the help and the manual each add them by hand.
enum class Flag { help, version };

// What a name given on the command line stands for: a flag or an option of the table.
struct Match {
    std::string_view name;  // in full
    std::optional<Flag> flag;
    const OptionRow* option = nullptr;
};

// The option named exactly, or the only one whose name begins with `given`.
Match find_option(const std::string& given) {
    std::vector<Match> candidates = {{"help", Flag::help}, {"version", Flag::version}};
    for (const auto& option : OPTION_TABLE) candidates.push_back({option.name, {}, &option});
    std::vector<Match> found;
    for (const Match& candidate : candidates) {
        // An exact name wins at once, even over longer names that begin with it.
        if (candidate.name == given) return candidate;
        // Prefixes are collected and judged after the loop: --user finds only username, while
        // --rep finds replay and report and is rejected with both names. An empty name, as in
        // --=x, would be a prefix of everything, so it is kept out and ends as unrecognized.
        if (!given.empty() && candidate.name.starts_with(given)) found.push_back(candidate);
    }
    if (found.size() == 1) return found.front();
    if (found.empty()) throw CommandLineError("unrecognized arguments: --" + given);
    std::string names;
    for (const Match& candidate : found)
        names += (names.empty() ? "--" : ", --") + std::string(candidate.name);
    throw CommandLineError("ambiguous option: --" + given + " could match " + names);
}

CommandLine finish_with(Flag flag, std::ostream& out) {
    if (flag == Flag::help)
        print_help(out);
    else
        out << "pelworth " << PELWORTH_VERSION << "\n";
    return CommandLine{.options = {}, .exit_status = 0};
}

// Text for roff: a backslash and a leading dot or apostrophe would be read as requests.
std::string roff(std::string_view text) {
    std::string out;
    // Hyphens are escaped too, so that roff prints a plain minus that can be copied into a shell:
    // base-url becomes base\-url.
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // \& prints nothing but moves the character off the start of the line. Only the first
    // character is tested, so the text must not hold a line break followed by a dot or an
    // apostrophe.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

// Words are handled in order, so the first one that ends the parsing decides: `--help --bogus`
// prints the help with status 0, while `--bogus --help` is rejected with status 2. Taking a value
// moves `i` past it, so it is not read again as an option.
CommandLine parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                               std::ostream& err) {
    CommandLine result;
    try {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& word = arguments[i];
            if (word == "-h") return finish_with(Flag::help, out);
            if (!word.starts_with("--") || word.size() == 2)
                throw CommandLineError("unrecognized arguments: " + word);
            // The first = splits the word, so the value may contain others: --topic-rewrite=a=b
            // gives a=b. In --speed=10 the = is at index 7, and 7 - 2 leaves the five letters of
            // the name.
            const std::size_t equals = word.find('=');
            const std::string name =
                word.substr(2, equals == std::string::npos ? equals : equals - 2);
            const Match match = find_option(name);
            if (match.flag) {
                if (equals != std::string::npos)
                    throw CommandLineError("argument --" + std::string(match.name) +
                                           ": ignored explicit argument '" +
                                           word.substr(equals + 1) + "'");
                return finish_with(*match.flag, out);
            }
            // After "=" the value is all that follows, empty or beginning with "-"; a separate
            // word that looks like an option means the value is missing.
            std::string value;
            if (equals != std::string::npos)
                value = word.substr(equals + 1);
            else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with('-'))
                value = arguments[++i];
            else
                throw CommandLineError("argument --" + std::string(match.name) +
                                       ": expected one argument");
            // A list option adds to what its earlier uses gave; a plain option given twice keeps
            // the last value.
            if (match.option->list != nullptr) {
                auto& list = result.options.*match.option->list;
                list.push_back(std::move(value));
                // Counting starts at 1 for the value already stored. `--run a.yaml b.yaml --junit
                // out.xml` takes two paths and stops at --junit; --run=a.yaml also takes the words
                // after it.
                for (int taken = 1;
                     (match.option->words == ONE_OR_MORE || taken < match.option->words) &&
                     i + 1 < arguments.size() && !arguments[i + 1].starts_with('-');
                     ++taken)
                    list.push_back(arguments[++i]);
                // Each use must bring its full number of words, which keeps the length a multiple
                // of it: --export-locust with a fleet alone leaves 1 % 2 = 1 and is rejected. The
                // first test keeps the negative ONE_OR_MORE out of the division.
                if (match.option->words > 1 && list.size() % match.option->words != 0)
                    throw CommandLineError("argument --" + std::string(match.name) + ": expected " +
                                           std::to_string(match.option->words) + " arguments");
            } else
                result.options.*match.option->field = std::move(value);
        }
    } catch (const CommandLineError& e) {
        reject_command_line(err, e.what());
        return CommandLine{.options = {}, .exit_status = 2};
    }
    return result;
}

void reject_command_line(std::ostream& err, const std::string& reason) {
    err << usage_line() << "\npelworth: error: " << reason << "\n";
}

void take_password_from_environment(Options& options) {
    // A password on the command line wins, and without a user name the variable stays in the
    // environment untouched.
    if (!options.username || options.password) return;
    char* password = std::getenv("PELWORTH_PASSWORD");
    if (password == nullptr) return;
    // getenv points into the environment itself, so the value must be copied before the wipe
    // overwrites it there. A variable that is set but empty gives an empty password.
    options.password = password;
    wipe(password);
    ::unsetenv("PELWORTH_PASSWORD");
}

void wipe_password_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!word.starts_with("--") || word.size() == 2) continue;
        const std::size_t equals = word.find('=');
        // Names are tested as prefixes because find_option accepts abbreviations: --pass is wiped
        // like --password. Ambiguity is not considered, so the values of --p and --h are wiped
        // too, although the parser rejects those names.
        const std::string_view name = word.substr(2, equals == word.npos ? word.npos : equals - 2);
        // A header may carry a token, as a password is one.
        if (!std::string_view("password").starts_with(name) &&
            !std::string_view("header").starts_with(name))
            continue;
        // Without an = the next word is taken as the value even if it begins with a dash, and it
        // is then skipped so that it is not examined as an option.
        if (equals != word.npos)
            wipe(argv[i] + equals + 1);
        else if (i + 1 < argc)
            wipe(argv[++i]);
    }
}

}  // namespace pelworth

namespace pelworth {

void write_man_page(std::ostream& out) {
    out << ".TH PELWORTH 1 \"\" \"pelworth " << PELWORTH_VERSION << "\" \"User Commands\"\n"
        << ".SH NAME\npelworth \\- MQTT telemetry monitor and REST client for device testing\n"
        << ".SH SYNOPSIS\n.B pelworth\n[\\fB\\-h\\fR] [\\fB\\-\\-version\\fR]";
    for (const auto& option : OPTION_TABLE)
        out << " [\\fB\\-\\-" << roff(option.name) << "\\fR \\fI" << option.metavar << "\\fR]";
    out << "\n.SH DESCRIPTION\n"
        << DESCRIPTION << ".\n"
        << "One window with two tabs: an MQTT monitor that subscribes to every topic and lists the "
           "messages "
           "newest first, and a REST client for GET, POST, PUT and DELETE requests with a JSON "
           "body.\n"
        << ".PP\nEvery message is also echoed on standard output and written as one row of a "
           "tab\\-separated "
           "log file.\n"
        << ".SH OPTIONS\n.TP\n.BR \\-h \", \" \\-\\-help\n"
        << roff(HELP_HELP) << "\n.TP\n.B \\-\\-version\n"
        << roff(VERSION_HELP) << "\n";
    // .BI alternates bold and italic and joins its arguments without a space, so the space before
    // the metavar has to be inside the quotes.
    for (const auto& option : OPTION_TABLE)
        out << ".TP\n.BI \\-\\-" << roff(option.name) << " \" " << option.metavar << "\"\n"
            << roff(option.help) << "\n";
    // From here on the text is fixed, not made from the table: a change to an exit status, an
    // environment variable or the log's file name has to be repeated here by hand.
    out << ".PP\nThe address may be written \\fIHOST\\fR:\\fIPORT\\fR, "
           "mqtt://\\fIHOST\\fR:\\fIPORT\\fR or, for TLS, "
           "mqtts://\\fIHOST\\fR:\\fIPORT\\fR.\n"
        << ".SH EXIT STATUS\n.TP\n.B 0\nThe window was closed, or the program was interrupted "
           "(SIGINT, SIGTERM, SIGHUP).\n"
        << ".TP\n.B 1\nThe program could not start (for example, no display: it says why on "
           "standard error).\n"
        << ".TP\n.B 2\nThe command line was rejected, or a TLS file or a recording could not be "
           "used.\n"
        << ".PP\nWith \\fB\\-\\-replay\\fR: 0 once every message has been published (and "
           "acknowledged at QoS 1 and 2), 1 when the broker could not be reached or stopped taking "
           "them, 2 when the recording held rows that no broker would take (each is named on "
           "standard error and the rest are sent).\n"
        << ".PP\nWith \\fB\\-\\-run\\fR: 0 when every scenario passed, 1 when a check failed, 2 "
           "for a command line, a scenario file or a report file that cannot be used, 3 when the "
           "broker or a server could not be reached.\n"
        << ".PP\nWith \\fB\\-\\-simulate\\fR: 0 when every message was sent (and "
           "acknowledged at QoS 1 and 2), 1 otherwise (also after an interrupt, which ends the run "
           "with its summary), 2 for a command line or a fleet file that cannot be used, 3 when "
           "the broker cannot be reached.\n"
        << ".PP\nEvery file named on the command line must be a regular file: a FIFO, a device "
           "or a folder is refused with status 2.\n"
        << ".SH ENVIRONMENT\n.TP\n.B PELWORTH_PASSWORD\nThe broker password when "
           "\\fB\\-\\-username\\fR is given "
           "without \\fB\\-\\-password\\fR; it does not appear in the process list.\n"
        << ".TP\n.B PELWORTH_KEY_PASSPHRASE\nThe passphrase of an encrypted \\fB\\-\\-key\\fR; "
           "without it the "
           "program asks on the terminal.\n"
        << ".SH FILES\n.TP\n.I trellum\\-YYYY\\-MM\\-DD\\-HHh\\-MMm\\-SSs.tsv\n"
           "The message log, one per run, in the working directory, named after the time of its "
           "first row.\n"
        << ".SH SEE ALSO\n.BR mosquitto_sub (1)\n";
}

}  // namespace pelworth
