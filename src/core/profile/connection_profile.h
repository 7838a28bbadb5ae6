#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker_connection.h"
#include "core/broker/session_options.h"

namespace pelworth {

// A broker the user connects to again and again, saved under a name. It never holds a password:
// that comes from PELWORTH_PASSWORD or the connect dialog each time.
struct ConnectionProfile {
    std::string name;
    std::string address;
    std::optional<std::string> username;
    MqttVersion version = MqttVersion::v3_1_1;
    std::optional<std::string> ca_file;
    std::optional<std::string> cert_file;
    std::optional<std::string> key_file;
    SessionOptions session;
    bool operator==(const ConnectionProfile&) const = default;
};

// $XDG_CONFIG_HOME/pelworth/profiles.json, or ~/.config/pelworth/profiles.json. Throws ConfigError
// when neither variable names a folder.
std::filesystem::path profiles_file();

// Nothing when the file does not exist yet. Throws ConfigError naming the file for one that is
// damaged or written by a newer Pelworth; the file is left as it is.
std::vector<ConnectionProfile> open_profiles(const std::filesystem::path& file);
// Written whole or not at all, readable by the owner alone; the folder is made when missing.
// Throws ConfigError naming the file.
void save_profiles(const std::filesystem::path& file,
                   const std::vector<ConnectionProfile>& profiles);
// Replaces the profile of the same name, or adds it at the end; a file that cannot be read is not
// overwritten. Returns every profile now in the file.
std::vector<ConnectionProfile> keep_profile(const std::filesystem::path& file,
                                            const ConnectionProfile& profile);

}  // namespace pelworth
