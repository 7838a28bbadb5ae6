#pragma once

#include <string>

#include "core/rest/rest_environment.h"
#include "core/rest/saved_requests.h"

namespace pelworth {

// A shell command that sends the request with curl, for a bug report. The chosen environment's
// variables are written in, but a secret never is: a reference to the process's environment, a
// secret variable and a secret typed in (a header such as Authorization, a token, a password)
// all become "${NAME}" for the shell to fill in, the last named after where it stood.
std::string curl_command(const SavedRequest& request, const std::string& base_url,
                         const RestEnvironment* environment);

}  // namespace pelworth
