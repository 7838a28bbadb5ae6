/*
 * Completes the command line from a saved profile: it loads the profiles, finds the named one,
 * copies only the values still missing and returns the profile's session. The password is not
 * among the values filled.
 */
#include "app/profile_option.h"

#include "core/common/by_name.h"
#include "core/common/error.h"
#include "core/profile/connection_profile.h"

namespace pelworth {

namespace {

// An option given as empty still counts as given, so --username= keeps the profile's user name
// out.
void fill(std::optional<std::string>& option, const std::optional<std::string>& kept) {
    if (!option && kept) option = kept;
}

}  // namespace

std::optional<SessionOptions> take_profile(Options& options) {
    if (!options.profile) return std::nullopt;
    const auto file = profiles_file();
    const std::vector<ConnectionProfile> profiles = open_profiles(file);
    const ConnectionProfile* profile = find_named(profiles, *options.profile);
    if (profile == nullptr)
        throw ConfigError("no profile is named '" + *options.profile + "' in " + file.string());
    fill(options.address, profile->address);
    fill(options.username, profile->username);
    fill(options.mqtt_version, profile->version == MqttVersion::v5 ? "5" : "3.1.1");
    fill(options.cafile, profile->ca_file);
    fill(options.cert, profile->cert_file);
    fill(options.key, profile->key_file);
    return profile->session;
}

}  // namespace pelworth
