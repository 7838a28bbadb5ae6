#pragma once

#include <string>

#include "core/rest/rest_client.h"

namespace pelworth::test_support {

// One request by the path that the window takes (the body printed, then the request sent), on
// the test's thread.
inline Response send(RestClient& client, const std::string& method, const std::string& endpoint,
                     const std::string& body = "") {
    return *client.make_request(method, endpoint, body);
}

}  // namespace pelworth::test_support
