#include "core/rest/saved_requests.h"

#include <algorithm>

#include "core/common/error.h"
#include "core/files/kept_list.h"
#include "core/payload/payload_document.h"

namespace pelworth {

namespace {

constexpr KeptList LIST{.kind = "requests", .version = 1};
constexpr std::string_view KINDS[] = {"none", "bearer", "basic"};

// Counts what it leaves out.
class SecretFilter {
  public:
    std::string kept(const std::string& secret) {
        if (secret_is_referenced(secret)) return secret;
        ++left_out_;
        return {};
    }
    std::size_t left_out() const { return left_out_; }

  private:
    std::size_t left_out_ = 0;
};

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
    if (auth.kind == Authentication::Kind::bearer)
        add_member(authentication, "token", Value(secrets.kept(auth.token)));
    if (auth.kind == Authentication::Kind::basic) {
        add_member(authentication, "user", Value(auth.user));
        add_member(authentication, "password", Value(secrets.kept(auth.password)));
    }
    add_member(entry, "authentication", Value(std::move(authentication)));
    return Value(std::move(entry));
}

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

SavedRequest request_of(const Value& entry) {
    SavedRequest request;
    const std::string& method = text(entry, "method", true);
    const auto type = request_type_named(method);
    if (!type) throw PayloadError("\"" + method + "\" is not GET, POST, PUT or DELETE");
    request.method = *type;
    request.endpoint = text(entry, "endpoint");
    request.body = text(entry, "body");
    if (const Value* headers = entry.member("headers")) {
        if (!headers->is<Value::Array>()) throw PayloadError("\"headers\" is not a list");
        for (const Value& header : *headers->as<Value::Array>()) {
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

}  // namespace

std::size_t save_requests(const std::filesystem::path& file,
                          const std::vector<SavedRequest>& requests) {
    SecretFilter secrets;
    Value::Array entries;
    for (const SavedRequest& request : requests) entries.push_back(entry_of(request, secrets));
    save_kept_list(file, LIST, std::move(entries));
    return secrets.left_out();
}

std::vector<SavedRequest> open_requests(const std::filesystem::path& file) {
    std::vector<SavedRequest> requests;
    open_kept_list(file, LIST, [&](const Value& entry) { requests.push_back(request_of(entry)); });
    return requests;
}

}  // namespace pelworth
