/*
 * Converts requests and environments to JSON values for a kept list, and back again. On saving,
 * entry_of and environments_of share one SecretFilter, so that save_requests can return a single
 * count for the whole file. On opening, request_of takes one entry at a time and environments_in
 * takes the whole document; both report a bad member by throwing PayloadError. The member names
 * are spelled out on the writing and on the reading side, so a change to one needs the same change
 * to the other.
 */
#include "core/rest/saved_requests.h"

#include <algorithm>

#include "core/common/error.h"
#include "core/files/kept_list.h"
#include "core/payload/payload_document.h"

namespace pelworth {

namespace {

constexpr KeptList LIST{.kind = "requests", .version = 1};
// Indexed by the number of Authentication::Kind when saving, and searched for that number when
// opening: the order must match the enum, and a new kind needs a name here. The names stand in
// saved files, so renaming one makes files that hold the old name fail to open.
constexpr std::string_view KINDS[] = {"none", "bearer", "basic"};

// Counts what it leaves out.
class SecretFilter {
  public:
    // Returns a referenced secret unchanged and an empty string for any other. It counts as it
    // goes, so it must be called exactly once for each value written.
    std::string kept(const std::string& secret) {
        if (secret_is_referenced(secret)) return secret;
        ++left_out_;
        return {};
    }
    std::size_t left_out() const { return left_out_; }

  private:
    std::size_t left_out_ = 0;
};

// A secret left out still leaves its member behind as an empty string, so a header row keeps its
// name, its place and its enabled flag when the file is opened again.
Value entry_of(const SavedRequest& request, SecretFilter& secrets) {
    Value::Object entry;
    add_member(entry, "method", Value(std::string(name_of(request.method))));
    add_member(entry, "endpoint", Value(request.endpoint));
    add_member(entry, "body", Value(request.body));
    Value::Array headers;
    for (const HeaderRow& row : request.headers) {
        Value::Object header;
        add_member(header, "name", Value(row.name));
        add_member(header, "value",
                   Value(is_secret_header(row.name) ? secrets.kept(row.value) : row.value));
        add_member(header, "enabled", Value(row.enabled));
        headers.emplace_back(std::move(header));
    }
    add_member(entry, "headers", Value(std::move(headers)));
    const Authentication& auth = request.authentication;
    Value::Object authentication;
    add_member(authentication, "kind", Value(std::string(KINDS[static_cast<int>(auth.kind)])));
    // Only the fields of the chosen kind are written. With kind basic, a token still held in
    // `auth` is neither saved nor counted as left out.
    if (auth.kind == Authentication::Kind::bearer)
        add_member(authentication, "token", Value(secrets.kept(auth.token)));
    if (auth.kind == Authentication::Kind::basic) {
        add_member(authentication, "user", Value(auth.user));
        add_member(authentication, "password", Value(secrets.kept(auth.password)));
    }
    add_member(entry, "authentication", Value(std::move(authentication)));
    return Value(std::move(entry));
}

// The result refers into `object`, or to the static empty string when an optional member is
// missing, so it must not outlive `object`. A member that is present but not text throws even when
// it is optional.
const std::string& text(const Value& object, std::string_view key, bool required = false) {
    static const std::string none;
    const Value* member = object.member(key);
    if (member == nullptr) {
        if (required) throw PayloadError("a request has no \"" + std::string(key) + "\"");
        return none;
    }
    const auto* found = member->as<std::string>();
    if (found == nullptr) throw PayloadError("\"" + std::string(key) + "\" is not text");
    return *found;
}

// Only "method" is required. An entry that holds nothing but "method": "GET" opens with an empty
// endpoint and body, no headers and default authentication.
SavedRequest request_of(const Value& entry) {
    SavedRequest request;
    const std::string& method = text(entry, "method", true);
    const auto type = request_type_named(method);
    if (!type)
        throw PayloadError("\"" + method + "\" is not GET, POST, PUT, DELETE, PATCH or HEAD");
    request.method = *type;
    request.endpoint = text(entry, "endpoint");
    request.body = text(entry, "body");
    if (const Value* headers = entry.member("headers")) {
        if (!headers->is<Value::Array>()) throw PayloadError("\"headers\" is not a list");
        for (const Value& header : *headers->as<Value::Array>()) {
            // A row without "enabled" counts as enabled.
            HeaderRow row{text(header, "name", true), text(header, "value"), true};
            if (const Value* enabled = header.member("enabled")) {
                if (!enabled->is<bool>()) throw PayloadError("\"enabled\" is not true or false");
                row.enabled = *enabled->as<bool>();
            }
            request.headers.push_back(std::move(row));
        }
    }
    if (const Value* auth = entry.member("authentication")) {
        const std::string& kind = text(*auth, "kind");
        const auto* known = std::find(std::begin(KINDS), std::end(KINDS), kind);
        // A missing or empty kind leaves the default one, while an unknown kind is refused.
        // "basic" is found at position 2 and becomes the Kind with that number.
        if (!kind.empty() && known == std::end(KINDS))
            throw PayloadError("\"" + kind + "\" is not none, bearer or basic");
        if (known != std::end(KINDS))
            request.authentication.kind =
                static_cast<Authentication::Kind>(known - std::begin(KINDS));
        request.authentication.token = text(*auth, "token");
        request.authentication.user = text(*auth, "user");
        request.authentication.password = text(*auth, "password");
    }
    return request;
}

Value environments_of(const std::vector<RestEnvironment>& environments, SecretFilter& secrets) {
    Value::Array kept;
    for (const RestEnvironment& environment : environments) {
        // A list, so that the variables keep the order they were written in.
        Value::Array variables;
        for (const EnvironmentVariable& variable : environment.variables) {
            Value::Object kept_variable;
            add_member(kept_variable, "name", Value(variable.name));
            add_member(kept_variable, "value",
                       Value(is_secret_variable(variable.name) ? secrets.kept(variable.value)
                                                               : variable.value));
            variables.emplace_back(std::move(kept_variable));
        }
        Value::Object entry;
        add_member(entry, "name", Value(environment.name));
        add_member(entry, "variables", Value(std::move(variables)));
        kept.emplace_back(std::move(entry));
    }
    return Value(std::move(kept));
}

// A missing "environments" gives an empty list, which is also what save_requests relies on when it
// leaves the member out. An environment without "variables" opens with none.
std::vector<RestEnvironment> environments_in(const Value& whole) {
    std::vector<RestEnvironment> environments;
    const Value* kept = whole.member("environments");
    if (kept == nullptr) return environments;
    if (!kept->is<Value::Array>()) throw PayloadError("\"environments\" is not a list");
    for (const Value& entry : *kept->as<Value::Array>()) {
        RestEnvironment environment{text(entry, "name", true), {}};
        if (const Value* variables = entry.member("variables")) {
            const auto* listed = variables->as<Value::Array>();
            if (listed == nullptr) throw PayloadError("\"variables\" is not a list");
            for (const Value& variable : *listed)
                environment.variables.push_back(
                    {text(variable, "name", true), text(variable, "value")});
        }
        environments.push_back(std::move(environment));
    }
    return environments;
}

}  // namespace

// The count covers requests and environments together: one bare bearer token and one bare secret
// variable give 2. It is returned only once the file is saved, since a throw from save_kept_list
// passes straight through.
std::size_t save_requests(const std::filesystem::path& file, const RequestsFile& kept) {
    SecretFilter secrets;
    Value::Array entries;
    for (const SavedRequest& request : kept.requests) entries.push_back(entry_of(request, secrets));
    Value::Object beside;
    if (!kept.environments.empty())
        add_member(beside, "environments", environments_of(kept.environments, secrets));
    save_kept_list(file, LIST, std::move(entries), FileAccess::usual, std::move(beside));
    return secrets.left_out();
}

RequestsFile open_requests(const std::filesystem::path& file) {
    RequestsFile opened;
    // Both callbacks fill the local `opened`, so a throw from either leaves the caller with no
    // half-read result.
    open_kept_list(
        file, LIST, [&](const Value& entry) { opened.requests.push_back(request_of(entry)); },
        [&](const Value& whole) { opened.environments = environments_in(whole); });
    return opened;
}

}  // namespace pelworth
