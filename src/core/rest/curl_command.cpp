#include "core/rest/curl_command.h"

#include <algorithm>
#include <cctype>

#include "core/common/by_name.h"

namespace pelworth {

namespace {

// A word for the shell: the text in single quotes, each ${NAME} in its text left for the shell
// to fill in.
std::string shell_word(std::string_view text) {
    std::string word;
    bool quoted = false;
    for (const TextPart& part : text_parts(text)) {
        if (part.reference) {
            if (quoted) word += '\'';
            quoted = false;
            word += "\"${" + part.text + "}\"";
            continue;
        }
        if (!quoted) word += '\'';
        quoted = true;
        for (const char c : part.text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    if (quoted) word += '\'';
    return word.empty() ? "''" : word;
}

// NAME for a secret typed in where `place` stands: "X-Api-Key" → X_API_KEY.
std::string variable_for(std::string_view place) {
    std::string name;
    for (const char c : place)
        name += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                    : '_';
    return name;
}

class Writer {
  public:
    explicit Writer(const RestEnvironment* environment) : environment_(environment) {}

    // The text with the environment's variables written in, but a secret one only where it
    // names where it comes from; every other ${NAME} stays for the shell. A variable's own
    // references are the process's.
    std::string filled(std::string_view text) const {
        std::string out;
        for (const TextPart& part : text_parts(text)) {
            const EnvironmentVariable* variable = part.reference ? find(part.text) : nullptr;
            if (!part.reference)
                out += part.text;
            else if (variable != nullptr &&
                     (!is_secret_variable(part.text) || secret_is_referenced(variable->value)))
                out += variable->value;
            else
                out += "${" + part.text + "}";
        }
        return out;
    }
    // A secret: as the references it is written with, or else as one named after its place.
    std::string secret(std::string_view value, std::string_view place) const {
        if (secret_is_referenced(value)) return filled(value);
        // A scheme word stays before the secret ("Bearer ${AUTHORIZATION}").
        const std::size_t blank = value.find(' ');
        const std::string scheme(blank == std::string_view::npos ? "" : value.substr(0, blank + 1));
        const bool word = std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) || c == ' ';
        });
        return (word ? scheme : "") + "${" + variable_for(place) + "}";
    }

  private:
    const EnvironmentVariable* find(const std::string& name) const {
        return environment_ == nullptr ? nullptr : find_named(environment_->variables, name);
    }

    const RestEnvironment* environment_;
};

}  // namespace

std::string curl_command(const SavedRequest& request, const std::string& base_url,
                         const RestEnvironment* environment) {
    const Writer writer(environment);
    std::vector<std::string> words = {"curl -sS"};
    if (request.method == RequestTypes::HEAD) {
        words.emplace_back("--head");
    } else if (request.method != RequestTypes::GET) {
        words.push_back("-X " + std::string(name_of(request.method)));
    }
    std::string base = writer.filled(base_url);
    if (base.empty() || base.back() != '/') base += '/';
    words.push_back(shell_word(join_url(base, writer.filled(request.endpoint))));
    bool typed = false;
    for (const HeaderRow& header : request.headers) {
        if (!header.enabled) continue;
        typed = typed || same_header_name(header.name, "Content-Type");
        const std::string value = is_secret_header(header.name, header.value)
                                      ? writer.secret(header.value, header.name)
                                      : writer.filled(header.value);
        words.push_back("-H " + shell_word(header.name + ": " + value));
    }
    const Authentication& auth = request.authentication;
    if (auth.kind == Authentication::Kind::bearer)
        words.push_back("-H " +
                        shell_word("Authorization: Bearer " + writer.secret(auth.token, "TOKEN")));
    else if (auth.kind == Authentication::Kind::basic)
        words.push_back("-u " + shell_word(writer.filled(auth.user) + ":" +
                                           writer.secret(auth.password, "PASSWORD")));
    if (sends_body(request.method)) {
        if (!typed) words.emplace_back("-H 'Content-Type: application/json'");
        words.push_back("--data-raw " +
                        shell_word(writer.filled(request.body.empty() ? "{}" : request.body)));
    }
    std::string command = words[0];
    for (std::size_t i = 1; i < words.size(); ++i)
        command += (words[i].starts_with('-') ? " \\\n  " : " ") + words[i];
    return command + "\n";
}

}  // namespace pelworth
