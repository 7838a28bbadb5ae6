/*
 * Turns a chosen environment into the lookup that request building calls for each ${NAME}.
 */
#include "core/rest/rest_environment.h"

#include "core/common/by_name.h"

namespace pelworth {

EnvironmentLookup lookup_in(const RestEnvironment* chosen) {
    if (chosen == nullptr) return from_process_environment;
    // Captures a copy, so the lookup may outlive `chosen`.
    return [variables = chosen->variables](const std::string& name) -> std::optional<std::string> {
        // Values expand against the process alone, so token = ${token} cannot recurse.
        if (const EnvironmentVariable* variable = find_named(variables, name))
            return expand_environment(variable->value);
        return from_process_environment(name);
    };
}

bool is_secret_variable(std::string_view name) { return is_secret_header(name); }

}  // namespace pelworth
