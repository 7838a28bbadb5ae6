#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelworth {

// One row of the REST tab's headers editor; a row switched off is not sent.
struct HeaderRow {
    std::string name;
    std::string value;
    bool enabled = true;
    bool operator==(const HeaderRow&) const = default;
};

// How a request says who sends it: the Authorization header that it makes.
struct Authentication {
    enum class Kind { none, bearer, basic };
    Kind kind = Kind::none;
    std::string token;     // bearer
    std::string user;      // basic
    std::string password;  // basic
    bool operator==(const Authentication&) const = default;
};

using Header = std::pair<std::string, std::string>;
// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> from_process_environment(const std::string& name);

// Every ${NAME} replaced by that variable's value, so that a token stays out of files and out of
// the process list until the request is sent. Throws RequestError naming a variable that is not
// set; other text, a lone "$" included, stays as it is.
std::string expand_environment(std::string_view text,
                               const EnvironmentLookup& lookup = from_process_environment);

// A text cut into what is written as it is and the ${NAME} references between, in order.
struct TextPart {
    std::string text;  // the name, for a reference
    bool reference = false;
};
std::vector<TextPart> text_parts(std::string_view text);

// Header names are the same whatever their case.
bool same_header_name(std::string_view a, std::string_view b);

// "Name: value", as curl's -H takes it. Throws ConfigError saying what is wrong.
HeaderRow header_from_text(std::string_view text);

// What is sent: the rows switched on, then the Authorization header that the authentication
// makes, each value expanded. Throws RequestError for a name that is not a header name, a value
// with a line end (it would start a header of its own), or a variable that is not set.
std::vector<Header> headers_to_send(const std::vector<HeaderRow>& rows,
                                    const Authentication& authentication,
                                    const EnvironmentLookup& lookup = from_process_environment);

// A header whose value is a secret, by its name (Authorization, X-Api-Key, X-Session, …) or by a
// value that holds a ${NAME} reference: masked, never printed, and kept in a file only as ${NAME}.
bool is_secret_header(std::string_view name, std::string_view value = {});
// Whether a text holds nothing but ${NAME} references (or nothing).
bool only_references(std::string_view text);
// Whether a secret is written as references, after a scheme word or not ("Bearer ${TOKEN}"): such
// a secret may be saved and shown.
bool secret_is_referenced(std::string_view value);

std::string base64(std::string_view bytes);

}  // namespace pelworth
