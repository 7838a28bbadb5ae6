/*
 * These tests put profiles into a file with keep_profile, read them back with open_profiles, and
 * compare both the returned list and the one on disk. Damaged files go through the same two calls,
 * which must both refuse them. The first two tests work in temporary folders of their own, while
 * the last changes the process's environment variables and puts them back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/common/error.h"
#include "core/profile/connection_profile.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

namespace fs = std::filesystem;

// Fills the TLS files, the session and the will, so that a field lost in writing or reading shows
// up in the round trip. The kept session needs its client id: without one the file would be
// refused.
ConnectionProfile lab_profile() {
    return ConnectionProfile{.name = "lab",
                             .address = "mqtts://127.0.0.1:8883",
                             .username = "tester",
                             .version = MqttVersion::v5,
                             .ca_file = "/etc/lab/ca.pem",
                             .cert_file = "/etc/lab/client.pem",
                             .key_file = "/etc/lab/client.key",
                             .session = {.client_id = "bench-7",
                                         .keepalive_seconds = 15,
                                         .clean_session = false,
                                         .will = LastWill{.topic = "units/7/state",
                                                          .payload = R"({"online": false})",
                                                          .qos = 1,
                                                          .retain = true}}};
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// read. Opening truncates, so nothing of the previous case remains.
void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(ConnectionProfiles, AreWrittenForTheOwnerAloneAndReadBackWithoutAnyPassword) {
    const fs::path dir = make_temp_dir("profiles");
    // The test never creates the inner folder: the first open must treat its absence as an empty
    // list, and the first keep must create it.
    const fs::path file = dir / "pelworth" / "profiles.json";
    EXPECT_TRUE(open_profiles(file).empty());

    const ConnectionProfile local{.name = "local", .address = "127.0.0.1:1883"};
    keep_profile(file, lab_profile());
    keep_profile(file, local);
    ConnectionProfile moved = lab_profile();
    moved.address = "127.0.0.1:8884";
    const auto kept = keep_profile(file, moved);

    // The same name replaces the profile where it stood.
    const std::vector<ConnectionProfile> expected = {moved, local};
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(open_profiles(file), expected);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // Only the group and other bits are tested here, since a folder also needs the owner's execute
    // bit.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    // No value in these profiles contains the word, so finding it would mean that a password key
    // had been written.
    EXPECT_EQ(read_file(file).find("password"), std::string::npos);
    fs::remove_all(dir);
}

TEST(ConnectionProfiles, ADamagedOrNewerFileIsRefusedAndLeftAsItIs) {
    const fs::path dir = make_temp_dir("profiles");
    const fs::path file = dir / "profiles.json";
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // Ends just before the list, so each case adds its own array and the closing brace; "cut
    // short" stops inside a key instead.
    const std::string head = R"({"format": "pelworth-profiles", "version": 1, "profiles": )";
    const Case cases[] = {
        {"cut short", head + R"([{"name": "lab", "addr)", "Cannot open"},
        {"newer", R"({"format": "pelworth-profiles", "version": 2, "profiles": []})",
         "written by a newer Pelworth"},
        {"another kind of file", R"({"format": "pelworth-requests", "version": 1})",
         "not a file of Pelworth profiles"},
        {"no address", head + R"([{"name": "lab"}]})", "has no \"address\""},
        {"a kept session without an id",
         head + R"([{"name": "lab", "address": "h:1", "clean_session": false}]})",
         "without a client id"},
        {"will QoS 3",
         head + R"([{"name": "lab", "address": "h:1", "will": {"topic": "t", "qos": 3}}]})",
         "\"qos\" is not a whole number from 0 to 2"},
        {"two of one name",
         head + R"([{"name": "a", "address": "h:1"}, {"name": "a", "address": "h:2"}]})",
         "two profiles are named \"a\""},
    };
    for (const Case& c : cases) {
        write(file, c.text);
        try {
            open_profiles(file);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << c.what;
        }
        // Keeping must fail on the old content before it writes anything, or one new profile would
        // replace a list that the user might still recover.
        EXPECT_THROW(keep_profile(file, lab_profile()), ConfigError) << c.what;
        EXPECT_EQ(read_file(file), c.text) << c.what;
    }
    fs::remove_all(dir);
}

TEST(ConnectionProfiles, LiveInTheUsersConfigurationFolder) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned; afterwards `config`
    // only tells whether the variable was set.
    const std::string saved = config ? config : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/config-here", 1);
    EXPECT_EQ(profiles_file(), fs::path("/tmp/config-here/pelworth/profiles.json"));
    // A relative folder is ignored, as the base directory specification says.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(profiles_file(), fs::path("/home/someone/.config/pelworth/profiles.json"));
    ::setenv("HOME", home.c_str(), 1);
    if (config)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
