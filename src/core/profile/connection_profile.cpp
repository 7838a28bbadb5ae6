/*
 * Converts connection profiles to stored entries and back, and keeps the list in a file in the
 * user's configuration folder. Saving builds an entry for each profile and hands them all to the
 * kept list; opening takes the entries one by one, checks them and refuses a repeated name.
 * Keeping a single profile is a read, a replacement by name and a save of the whole list. Missing
 * optional members fall back to defaults, but a member of the wrong type is an error.
 */
#include "core/profile/connection_profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/common/by_name.h"
#include "core/common/error.h"
#include "core/files/kept_list.h"

namespace pelworth {

namespace {

constexpr KeptList LIST{.kind = "profiles", .version = 1};
// MQTT sends the keepalive in two bytes, so this is the largest it can carry.
constexpr int MOST_KEEPALIVE_SECONDS = 65535;

// Leaves the key out for an absent value, which reads back as absent. An empty string is still
// written, so the two stay distinct.
void add_text(Value::Object& object, const std::string& key,
              const std::optional<std::string>& value) {
    if (value) add_member(object, key, Value(*value));
}

// The keys and the version texts must match what profile_of reads; a key changed on one side only
// would be lost or refused on the next open.
Value entry_of(const ConnectionProfile& profile) {
    Value::Object entry;
    add_member(entry, "name", Value(profile.name));
    add_member(entry, "address", Value(profile.address));
    add_text(entry, "username", profile.username);
    add_member(entry, "mqtt_version",
               Value(std::string(profile.version == MqttVersion::v5 ? "5" : "3.1.1")));
    add_text(entry, "ca_file", profile.ca_file);
    add_text(entry, "cert_file", profile.cert_file);
    add_text(entry, "key_file", profile.key_file);
    const SessionOptions& session = profile.session;
    add_text(entry, "client_id", session.client_id);
    add_member(entry, "keepalive", Value(std::int64_t{session.keepalive_seconds}));
    add_member(entry, "clean_session", Value(session.clean_session));
    if (session.will) {
        Value::Object will;
        add_member(will, "topic", Value(session.will->topic));
        add_member(will, "payload", Value(session.will->payload));
        add_member(will, "qos", Value(std::int64_t{session.will->qos}));
        add_member(will, "retain", Value(session.will->retain));
        add_member(entry, "will", Value(std::move(will)));
    }
    return Value(std::move(entry));
}

// A missing member gives nothing unless it is required, while a present one that is not text
// throws in either case.
std::optional<std::string> text(const Value& object, std::string_view key, bool required = false) {
    const Value* member = object.member(key);
    if (member == nullptr) {
        if (required) throw PayloadError("a profile has no \"" + std::string(key) + "\"");
        return std::nullopt;
    }
    const auto* found = member->as<std::string>();
    if (found == nullptr) throw PayloadError("\"" + std::string(key) + "\" is not text");
    return *found;
}

// The range is checked on the 64-bit number before it is narrowed to int, so a huge value cannot
// wrap into range. A "qos" of 3 with limits 0 and 2 throws. The fallback is returned without a
// range check.
int whole_number(const Value& object, std::string_view key, int fallback, int least, int most) {
    const Value* member = object.member(key);
    if (member == nullptr) return fallback;
    const auto* found = member->as<std::int64_t>();
    if (found == nullptr || *found < least || *found > most)
        throw PayloadError("\"" + std::string(key) + "\" is not a whole number from " +
                           std::to_string(least) + " to " + std::to_string(most));
    return static_cast<int>(*found);
}

bool flag(const Value& object, std::string_view key, bool fallback) {
    const Value* member = object.member(key);
    if (member == nullptr) return fallback;
    if (!member->is<bool>())
        throw PayloadError("\"" + std::string(key) + "\" is not true or false");
    return *member->as<bool>();
}

// Throws PayloadError at the first member that does not fit, so a half-read profile never reaches
// the list.
ConnectionProfile profile_of(const Value& entry) {
    if (!entry.is<Value::Object>()) throw PayloadError("a profile is not an object");
    ConnectionProfile profile;
    // The dereference relies on the required flag, with which text throws instead of returning
    // nothing.
    profile.name = *text(entry, "name", true);
    if (profile.name.empty()) throw PayloadError("a profile has an empty name");
    profile.address = *text(entry, "address", true);
    profile.username = text(entry, "username");
    // An entry without a version means 3.1.1, the same default as in the struct.
    const std::string version = text(entry, "mqtt_version").value_or("3.1.1");
    const auto known = mqtt_version_named(version);
    if (!known) throw PayloadError("\"" + version + "\" is not MQTT version 3.1.1 or 5");
    profile.version = *known;
    profile.ca_file = text(entry, "ca_file");
    profile.cert_file = text(entry, "cert_file");
    profile.key_file = text(entry, "key_file");
    SessionOptions& session = profile.session;
    session.client_id = text(entry, "client_id");
    // The fallback is the value a new SessionOptions starts with, so the default is kept in one
    // place.
    session.keepalive_seconds =
        whole_number(entry, "keepalive", session.keepalive_seconds, 0, MOST_KEEPALIVE_SECONDS);
    session.clean_session = flag(entry, "clean_session", true);
    // A broker finds a kept session by its client id, so with clean_session off a missing or empty
    // id is refused.
    if (!session.clean_session && session.client_id.value_or("").empty())
        throw PayloadError("profile \"" + profile.name +
                           "\" keeps its session without a client id");
    // Only the topic is required within a will; the rest defaults to an empty payload, QoS 0 and
    // not retained.
    if (const Value* will = entry.member("will")) {
        if (!will->is<Value::Object>()) throw PayloadError("\"will\" is not an object");
        session.will = LastWill{.topic = *text(*will, "topic", true),
                                .payload = text(*will, "payload").value_or(""),
                                .qos = whole_number(*will, "qos", 0, 0, 2),
                                .retain = flag(*will, "retain", false)};
    }
    return profile;
}

}  // namespace

std::filesystem::path profiles_file() {
    // An unset, empty or relative value falls through to HOME, which must be absolute as well.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The base directory specification ignores a relative path.
    if (config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / "pelworth" / "profiles.json";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        throw ConfigError("Cannot find the profiles: neither XDG_CONFIG_HOME nor HOME is set");
    return std::filesystem::path(home) / ".config" / "pelworth" / "profiles.json";
}

std::vector<ConnectionProfile> open_profiles(const std::filesystem::path& file) {
    std::error_code error;
    // Looks at the link itself, not its target, so a dangling link is not mistaken for a first
    // start with no profiles.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
    std::vector<ConnectionProfile> profiles;
    open_kept_list(file, LIST, [&](const Value& entry) {
        ConnectionProfile profile = profile_of(entry);
        // Compares with the profiles already read, so the second of two equal names throws.
        // Replacing by name depends on names being unique.
        if (find_named(profiles, profile.name) != nullptr)
            throw PayloadError("two profiles are named \"" + profile.name + "\"");
        profiles.push_back(std::move(profile));
    });
    return profiles;
}

void save_profiles(const std::filesystem::path& file,
                   const std::vector<ConnectionProfile>& profiles) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    // A bare file name has no folder to make. Only a folder made here gets mode 0700; one that
    // already exists keeps its permissions.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) throw ConfigError("Cannot save " + file.string() + ": " + error.message());
        ::chmod(folder.c_str(), 0700);
    }
    Value::Array entries;
    for (const ConnectionProfile& profile : profiles) entries.push_back(entry_of(profile));
    save_kept_list(file, LIST, std::move(entries), FileAccess::owner_only);
}

// Reads the file again instead of taking a list from the caller, so profiles saved since the
// caller last looked are kept. An error while reading leaves before anything is written.
std::vector<ConnectionProfile> keep_profile(const std::filesystem::path& file,
                                            const ConnectionProfile& profile) {
    std::vector<ConnectionProfile> profiles = open_profiles(file);
    keep_named(profiles, profile);
    save_profiles(file, profiles);
    return profiles;
}

}  // namespace pelworth
