#pragma once

#include <optional>

#include "core/broker/session_options.h"
#include "core/common/options_record.h"

namespace pelworth {

// Fills what the command line left out (address, username, protocol, TLS files) from the profile
// that --profile names, and returns its session. Nothing without --profile. Throws ConfigError
// for a profile that is not there or a file that cannot be read.
std::optional<SessionOptions> take_profile(Options& options);

}  // namespace pelworth
