#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/common/error.h"
#include "core/store/message_store.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

namespace fs = std::filesystem;

struct Kept {
    std::string topic;
    std::string payload;
    bool malformed;
    Delivery delivery;
    std::string properties;
};

// Topics repeat, payloads differ in size, one is larger than the store's write buffer, and the
// count crosses the index's first chunk.
std::vector<Kept> sample_messages() {
    std::vector<Kept> messages;
    for (int i = 0; i < 70'000; ++i)
        messages.push_back({"site/" + std::to_string(i % 7), std::string(i % 300, 'a' + i % 26),
                            i % 5 == 0, Delivery{.qos = i % 3, .retain = i % 4 == 0},
                            i % 1000 == 1 ? "{\"n\": " + std::to_string(i) + "}" : ""});
    messages[12].payload = std::string(700'000, 'x');
    messages[13].payload.clear();
    return messages;
}

std::size_t files_in(const fs::path& directory) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

TEST(MessageStore, GivesBackWhatItKeptUnderIdsOfItsOwn) {
    const fs::path directory = make_temp_dir("store");
    const auto before = std::chrono::system_clock::now();
    MessageStore store(directory);
    const std::vector<Kept> messages = sample_messages();
    for (const Kept& m : messages)
        ASSERT_TRUE(store.append(m.topic, m.payload, m.malformed, m.delivery, m.properties));
    ASSERT_EQ(store.size(), messages.size());
    // The file has no name from the start.
    EXPECT_EQ(files_in(directory), 0u);

    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ReceivedMessage read = store.read(i);
        ASSERT_EQ(read.topic, messages[i].topic) << i;
        ASSERT_EQ(read.payload, messages[i].payload) << i;
        ASSERT_EQ(read.delivery, messages[i].delivery) << i;
        ASSERT_EQ(read.properties, messages[i].properties) << i;
        ASSERT_EQ(read.malformed, messages[i].malformed) << i;
        ASSERT_EQ(read.id, store.id(i));
        ASSERT_GE(read.arrival + std::chrono::milliseconds(1), before);
        ASSERT_LE(read.arrival, std::chrono::system_clock::now());
        ids.insert(read.id.text());
    }
    EXPECT_EQ(ids.size(), messages.size());
    EXPECT_TRUE(std::regex_match(*ids.begin(), uuid)) << *ids.begin();
    EXPECT_THROW(store.read(messages.size()), Error);

    // After a clear the store starts again, and no id comes back.
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    ASSERT_TRUE(store.append("t", "{}", false));
    EXPECT_EQ(store.read(0).payload, "{}");
    ASSERT_TRUE(store.append("t", "{}", false));
    // Index 1 had properties before the clear; the message there now has none.
    EXPECT_EQ(store.read(1).properties, "");
    EXPECT_FALSE(ids.contains(store.id(0).text()));

    // A recording's messages keep their times; live ones after the next clear arrive now.
    const auto long_ago = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    store.clear(long_ago);
    ASSERT_TRUE(store.append("t", "{}", false, {}, {}, long_ago + std::chrono::seconds(5)));
    EXPECT_EQ(store.read(0).arrival, long_ago + std::chrono::seconds(5));
    store.clear();
    const auto cleared = std::chrono::system_clock::now();
    ASSERT_TRUE(store.append("t", "{}", false));
    EXPECT_GE(store.read(0).arrival + std::chrono::milliseconds(1), cleared);
    EXPECT_LE(store.read(0).arrival, std::chrono::system_clock::now());
    fs::remove_all(directory);
}

// The network thread appends while the GUI thread and a plot's worker read: every message read
// back, wherever its bytes are at that moment (buffer, being written, file), is the one appended.
// Bytes this process has read through system calls so far.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return 0;
}

// A scan reads the payloads of its topic and nothing between them: a small topic among huge
// messages of another costs what its own payloads cost.
TEST(MessageStore, AScanReadsOnlyItsTopicsPayloads) {
    const fs::path directory = make_temp_dir("store-scan");
    {
        MessageStore store(directory);
        store.append("unit/1", R"({"battery": 1})", false);
        for (int i = 0; i < 5; ++i) store.append("huge", std::string(4'000'000, 'h'), false);
        store.append("unit/1", R"({"battery": 2})", false);
        for (int i = 0; i < 5; ++i) store.append("huge", std::string(4'000'000, 'h'), false);
        const std::atomic<bool> cancelled{false};
        std::vector<std::string> seen;
        const std::uint64_t before = bytes_read_so_far();
        EXPECT_EQ(
            store.scan(
                "unit/1", 0, [&](auto, std::string_view payload) { seen.emplace_back(payload); },
                cancelled),
            12u);
        const std::uint64_t read = bytes_read_so_far() - before;
        EXPECT_EQ(seen, (std::vector<std::string>{R"({"battery": 1})", R"({"battery": 2})"}));
        EXPECT_LE(read, 4096u);
    }
    fs::remove_all(directory);
}

// A row of a huge message reads the start of its payload, where the date is.
TEST(MessageStore, ARowOfAHugeMessageReadsOnlyItsStart) {
    const fs::path directory = make_temp_dir("store-row");
    {
        MessageStore store(directory);
        const std::string huge =
            R"({"date": "d", "samples": ")" + std::string(20'000'000, 's') + "\"}";
        store.append("huge", huge, false);
        store.append("next", "{}", true);  // moves the huge payload out of the write buffer
        const std::uint64_t before = bytes_read_so_far();
        const ReceivedMessage head = store.read(0, 4096);
        // The count includes reading /proc/self/io itself.
        EXPECT_LE(bytes_read_so_far() - before, 4096u + 1024u);
        EXPECT_EQ(head.row(), store.read(0).row());
        EXPECT_TRUE(head.row().starts_with("d "));
    }
    fs::remove_all(directory);
}

TEST(MessageStore, ReadsWhileAppendingGiveWhatWasAppended) {
    const fs::path directory = make_temp_dir("store-threads");
    MessageStore store(directory);
    constexpr std::size_t MESSAGES = 60'000;
    const auto payload_of = [](std::size_t i) {
        return std::to_string(i) + ":" + std::string(i % 500, static_cast<char>('a' + i % 26));
    };
    std::atomic<bool> appending{true};
    std::thread writer([&] {
        for (std::size_t i = 0; i < MESSAGES; ++i)
            store.append("t/" + std::to_string(i % 3), payload_of(i), false);
        appending = false;
    });
    std::size_t checked = 0;
    std::size_t scanned_to = 0;
    std::size_t scanned = 0;
    const std::atomic<bool> cancelled{false};
    while (appending || scanned_to < MESSAGES) {
        const std::size_t size = store.size();
        if (size == 0) continue;
        const std::size_t newest = size - 1;
        ASSERT_EQ(store.read(newest).payload, payload_of(newest));
        ASSERT_EQ(store.read(newest / 2).payload, payload_of(newest / 2));
        scanned_to = store.scan(
            "t/0", scanned_to,
            [&](auto, std::string_view payload) {
                ASSERT_EQ(payload, payload_of(scanned * 3));
                ++scanned;
            },
            cancelled);
        checked += 2;
    }
    writer.join();
    EXPECT_EQ(scanned, MESSAGES / 3);
    EXPECT_GT(checked, 0u);
    fs::remove_all(directory);
}

// Small payloads wait in memory for one write; large ones are written alone.
TEST(MessageStore, AFullFileKeepsWhatItHasAndTakesNothingMore) {
    for (const std::size_t size : {1000, 300'000}) {
        const fs::path directory = make_temp_dir("store-full");
        MessageStore store(directory);
        const std::string payload(size, 'p');
        std::size_t kept = 0;
        {
            FileSizeLimit limit(2 * 1024 * 1024);
            while (kept < 10'000 && store.append("t", payload + std::to_string(kept), false))
                ++kept;
        }
        ASSERT_LT(kept, 10'000u);
        // Beyond what the file holds: the message that met the limit is kept too.
        EXPECT_GT(kept * (size + 4), 2u * 1024 * 1024) << size;
        EXPECT_FALSE(store.full_reason().empty());
        EXPECT_FALSE(store.append("t", "{}", false));
        ASSERT_EQ(store.size(), kept);
        // What the file could not take is still read back whole from memory.
        for (std::size_t i = 0; i < kept; ++i)
            ASSERT_EQ(store.read(i).payload, payload + std::to_string(i)) << size << " " << i;

        store.clear();
        EXPECT_EQ(store.full_reason(), "");
        EXPECT_TRUE(store.append("t", "{}", false));
        fs::remove_all(directory);
    }
}

TEST(MessageStore, TheIndexLivesInAMappedFileAndInMemoryWhereTheFileCannotGrow) {
    const fs::path directory = make_temp_dir("store-index");
    MessageStore store(directory);
    // A block of the index holds 65,536 entries of 16 bytes: the second one passes the limit.
    constexpr std::size_t BLOCK = 65536;
    {
        FileSizeLimit limit(BLOCK * 16 + BLOCK * 16 / 2);
        for (std::size_t i = 0; i < BLOCK + 10; ++i)
            ASSERT_TRUE(store.append("t", std::to_string(i % 10), false)) << i;
    }
    EXPECT_EQ(store.full_reason(), "");
    ASSERT_EQ(store.size(), BLOCK + 10);
    for (const std::size_t i : {std::size_t{0}, BLOCK - 1, BLOCK, BLOCK + 9})
        EXPECT_EQ(store.read(i).payload, std::to_string(i % 10)) << i;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool mapped = false;
    while (std::getline(maps, line)) mapped |= line.find(directory.string()) != std::string::npos;
    EXPECT_TRUE(mapped) << "no mapping of a file in " << directory;
    fs::remove_all(directory);
}

TEST(MessageStore, AFolderThatCannotBeMadeFallsBackToTheTemporaryFolder) {
    MessageStore store("/proc/pelworth-cannot-be-made");
    EXPECT_TRUE(store.append("t", "{}", false));
    EXPECT_EQ(store.read(0).payload, "{}");
}

}  // namespace
