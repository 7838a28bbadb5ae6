#pragma once

#include <string>
#include <vector>

#include "core/rest/request_headers.h"

namespace pelworth {

struct EnvironmentVariable {
    std::string name;
    std::string value;
    bool operator==(const EnvironmentVariable&) const = default;
};

// A named set of variables (base_url, unit, …) for one place the API runs: staging, local.
struct RestEnvironment {
    std::string name;
    std::vector<EnvironmentVariable> variables;
    bool operator==(const RestEnvironment&) const = default;
};

// ${NAME} reads the environment's variable first, then the process's. A variable's own value may
// read the process's (token: ${API_TOKEN}), so that a secret stays out of the file.
EnvironmentLookup lookup_in(const RestEnvironment* chosen);

// A variable whose name says it holds a secret (token, password, api_key, …): masked, and saved
// only as ${NAME} references.
bool is_secret_variable(std::string_view name);

}  // namespace pelworth
