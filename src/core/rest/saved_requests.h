#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/rest/request_headers.h"
#include "core/rest/rest_client.h"
#include "core/rest/rest_environment.h"

namespace pelworth {

// A request as the REST tab holds it, with ${NAME} references unexpanded.
struct SavedRequest {
    RequestTypes method = RequestTypes::GET;
    std::string endpoint;
    std::string body;
    std::vector<HeaderRow> headers;
    Authentication authentication;
    bool operator==(const SavedRequest&) const = default;
};

// What a requests file holds: the requests, and the environments they are sent to.
struct RequestsFile {
    std::vector<SavedRequest> requests;
    std::vector<RestEnvironment> environments;
};

// Requests that a team keeps in a file of its own (in git, say): JSON, written whole or not at
// all. A secret (a token, a password, the value of a header such as Authorization, a variable
// named like one) is kept only when it is written as ${NAME} references; any other is left out,
// and the count of those left out is returned. A value that reads a variable is kept as written:
// what it reads stays out. Throws ConfigError naming the file.
std::size_t save_requests(const std::filesystem::path& file, const RequestsFile& kept);
// Throws ConfigError naming the file and what is wrong in it.
RequestsFile open_requests(const std::filesystem::path& file);

}  // namespace pelworth
