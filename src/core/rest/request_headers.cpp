/*
 * Turns header rows and authentication settings into the headers of a request, filling in ${NAME}
 * references on the way, and tells which values count as secret. One scanner, walk_references,
 * finds the references for expansion, for splitting text into parts and for the secrecy tests, so
 * they agree on what a reference is. Variables come through a lookup that the caller passes in,
 * and a missing one throws before any header list is returned.
 */
#include "core/rest/request_headers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/common/error.h"

namespace pelworth {

namespace {

// The cast matters here and below: a negative char passed to the <cctype> functions is undefined
// behaviour.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_part(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The characters of an HTTP token, which a header name is.
bool is_token(std::string_view name) {
    static constexpr std::string_view SIGNS = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               SIGNS.find(c) != std::string_view::npos;
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Calls `on_reference` for each ${NAME} and `on_text` for the text between them.
template <typename OnText, typename OnReference>
void walk_references(std::string_view text, OnText on_text, OnReference on_reference) {
    // Everything before `at` has already been handed to one of the callbacks, in order. Text
    // pieces may be empty, for example between two adjacent references.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("${", at);
        if (open == std::string_view::npos) break;
        std::size_t end = open + 2;
        while (end < text.size() && is_name_part(text[end])) ++end;
        // A reference needs a closing brace and a name that does not start with a digit: "${A1}"
        // is one, while "${}", "${1A}" and "${A-B}" stay text.
        const bool reference = end < text.size() && text[end] == '}' && end > open + 2 &&
                               is_name_start(text[open + 2]);
        // Only the "${" is passed on as text and the scan resumes right behind it, so a reference
        // further on is still found: "${a${B}" gives the texts "${" and "a", then the reference B.
        if (!reference) {
            on_text(text.substr(at, open + 2 - at));
            at = open + 2;
            continue;
        }
        on_text(text.substr(at, open - at));
        on_reference(std::string(text.substr(open + 2, end - open - 2)));
        at = end + 1;
    }
    on_text(text.substr(std::min(at, text.size())));
}

}  // namespace

std::optional<std::string> from_process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // Unset and empty differ: a variable set to nothing returns an empty string, which expands
    // without an error.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string expand_environment(std::string_view text, const EnvironmentLookup& lookup) {
    std::string out;
    walk_references(
        text, [&](std::string_view part) { out.append(part); },
        [&](const std::string& name) {
            const std::optional<std::string> value = lookup(name);
            if (!value)
                throw RequestError("The environment variable " + name +
                                   " is not set: nothing was sent");
            out.append(*value);
        });
    return out;
}

bool same_header_name(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<TextPart> text_parts(std::string_view text) {
    std::vector<TextPart> parts;
    walk_references(
        text,
        [&](std::string_view part) {
            // Empty pieces are dropped here, so "${A}${B}" gives exactly two parts, both
            // references.
            if (!part.empty()) parts.push_back({std::string(part), false});
        },
        [&](const std::string& name) {
            parts.push_back({name, true});
        });
    return parts;
}

bool secret_is_referenced(std::string_view value) {
    // "Bearer ${TOKEN}": a scheme word before the references is no secret.
    const std::size_t blank = value.find(' ');
    // Only a first word made wholly of letters is dropped: "Bearer ${TOKEN}" is judged as
    // "${TOKEN}" and passes, "Bearer abc" is judged as "abc" and does not.
    if (blank != std::string_view::npos &&
        std::all_of(value.begin(), value.begin() + static_cast<long>(blank),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
        value.remove_prefix(blank + 1);
    return only_references(value);
}

// True when nothing but spaces and tabs stands outside the references. Text that is empty or blank
// therefore also gives true.
bool only_references(std::string_view text) {
    bool only = true;
    walk_references(
        text, [&](std::string_view part) { only = only && trimmed(part).empty(); },
        [](const std::string&) {});
    return only;
}

HeaderRow header_from_text(std::string_view text) {
    const std::size_t colon = text.find(':');
    // The text is not quoted back: it may hold a secret.
    if (colon == std::string_view::npos)
        throw ConfigError("a header is written \"Name: value\", with a colon after the name");
    // The split is at the first colon, so "Host: a:80" keeps "a:80" as its value. Blanks around
    // the name are trimmed before it is checked, and an empty value is accepted.
    HeaderRow row{trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1)), true};
    if (!is_token(row.name))
        throw ConfigError(
            "the name before the colon is not a header name (letters, digits and "
            "-_.!#$%&'*+^`|~, no blanks)");
    return row;
}

std::vector<Header> headers_to_send(const std::vector<HeaderRow>& rows,
                                    const Authentication& authentication,
                                    const EnvironmentLookup& lookup) {
    std::vector<Header> headers;
    // Values are expanded once: a variable's value is never read for references itself.
    const auto add = [&](const std::string& name, std::string value) {
        // This looks at the expanded value, so a line end that came in through a variable is
        // caught too; sent as it is, it would end the header early.
        if (value.find_first_of("\r\n") != std::string::npos)
            throw RequestError("The value of the header " + name +
                               " holds a line end: nothing was sent");
        headers.emplace_back(name, std::move(value));
    };
    const auto expand = [&](std::string_view text) { return expand_environment(text, lookup); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HeaderRow& row = rows[i];
        // Disabled rows and wholly empty ones are passed over before any check or lookup, so an
        // unset variable in a disabled row does not stop the request. They still count in the row
        // number of the error below.
        if (!row.enabled || (row.name.empty() && row.value.empty())) continue;
        // A name that is not one may be a pasted secret: it is not quoted back.
        if (!is_token(row.name))
            throw RequestError("Header row " + std::to_string(i + 1) +
                               " has a name that is not a header name: nothing was sent");
        add(row.name, expand(row.value));
    }
    // The search runs over the headers already added, not the rows, so a disabled Authorization
    // row does not clash with the authentication settings.
    const bool authorization_row = std::any_of(headers.begin(), headers.end(), [](const Header& h) {
        return same_header_name(h.first, "Authorization");
    });
    if (authorization_row && authentication.kind != Authentication::Kind::none)
        throw RequestError(
            "An Authorization header row and the Authentication tab both set "
            "Authorization: switch one off. Nothing was sent");
    if (authentication.kind == Authentication::Kind::bearer)
        add("Authorization", "Bearer " + expand(authentication.token));
    // User and password are expanded before encoding, since references would no longer be
    // recognisable in base64: "a" and "b" are joined as "a:b" and sent as "Basic YTpi".
    if (authentication.kind == Authentication::Kind::basic)
        add("Authorization",
            "Basic " + base64(expand(authentication.user) + ":" + expand(authentication.password)));
    return headers;
}

bool is_secret_header(std::string_view name, std::string_view value) {
    const std::string named = lower(name);
    // A match anywhere in the lowercased name is enough: "X-Api-Key" is secret because it contains
    // "api-key".
    for (const std::string_view secret :
         {"auth", "cookie", "token", "secret", "password", "passwd", "api-key", "apikey", "api_key",
          "session", "credential", "signature"})
        if (named.find(secret) != std::string::npos) return true;
    // A value that reads a variable was written that way to keep it out of sight.
    bool referenced = false;
    walk_references(
        value, [](std::string_view) {}, [&](const std::string&) { referenced = true; });
    return referenced;
}

std::string base64(std::string_view bytes) {
    static constexpr char DIGITS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 1 byte reserves 4, and 4 bytes
    // reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
        unsigned int group = 0;
        // Missing bytes of the last group count as zero, so the 24 bits are always filled from the
        // top.
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) | (i < left ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        // With `left` bytes in the group, left + 1 digits carry data and the rest is padding. For
        // "a" the group is 0x610000, which gives Y and Q and then "==".
        for (std::size_t i = 0; i < 4; ++i)
            out += i <= left ? DIGITS[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return out;
}

}  // namespace pelworth
