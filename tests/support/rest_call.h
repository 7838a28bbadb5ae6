#pragma once

#include <string>

#include "core/rest/rest_client.h"

namespace pelworth::test_support {

// One request by the two steps that the window takes (the body printed and the request built,
// then sent), both on the test's thread.
inline Response send(RestClient& client, const std::string& method, const std::string& endpoint,
                     const std::string& body = "") {
    return RestClient::perform(client.prepare(request_type_named(method).value(), endpoint, body));
}

}  // namespace pelworth::test_support
