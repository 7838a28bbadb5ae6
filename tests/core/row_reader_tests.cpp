#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "core/monitor/row_reader.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// Waits for the reader to hand over `count` rows, by kept message.
std::map<std::size_t, std::string> take_rows(RowReader& reader, std::size_t count) {
    std::map<std::size_t, std::string> rows;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rows.size() < count && std::chrono::steady_clock::now() < give_up) {
        for (RowReader::Row& row : reader.take()) rows[row.kept] = std::move(row.text);
        std::this_thread::yield();
    }
    return rows;
}

class RowReaderTest : public ::testing::Test {
  protected:
    RowReaderTest() : store(make_temp_dir("row-reader")) {
        store.append("site/a", R"({"date": "2026-12-16 12:00:00", "n": 1})", false);
        // The date lies beyond the first few kilobytes, so the row needs the whole payload.
        store.append("site/b", R"({"pad": ")" + std::string(10'000, 'p') + R"(", "date": "late"})",
                     false);
        store.append("site/c", "not json", true);
    }
    MessageStore store;
    std::atomic<int> ready{0};
    RowReader reader{store, [this] { ++ready; }};
};

TEST_F(RowReaderTest, ReadsTheRowsAskedOffTheCallersThreadAndSaysWhenTheyWait) {
    reader.ask({2, 0, 1, 7});
    const std::map<std::size_t, std::string> rows = take_rows(reader, 4);
    ASSERT_EQ(rows.size(), 4u);
    for (const std::size_t kept : {0, 1, 2}) EXPECT_EQ(rows.at(kept), store.read(kept).row());
    EXPECT_TRUE(rows.at(0).starts_with("2026-12-16 12:00:00"));
    EXPECT_TRUE(rows.at(1).starts_with("late"));
    EXPECT_EQ(rows.at(2), "Malformed Message");
    // A message the store does not hold reads as why.
    EXPECT_EQ(rows.at(7), "no kept message 7");
    // It is told after the rows are handed over, so it may come a moment after they are taken.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ready.load() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_GE(ready.load(), 1);
}

// Rows whose bytes are still in memory are had at once, unless a large payload would have to be
// parsed whole; a message the store does not hold is left to the reader, which says why.
TEST_F(RowReaderTest, RowsAtOnceWhenNothingWaitsForTheDiskOrAWholeLargePayload) {
    store.append("site/d", R"({"pad": ")" + std::string(100'000, 'p') + R"(", "date": "huge"})",
                 false);
    for (const std::size_t kept : {0, 1, 2})
        EXPECT_EQ(RowReader::row_at_once(store, kept), store.read(kept).row());
    EXPECT_EQ(RowReader::row_at_once(store, 3), std::nullopt);
    EXPECT_EQ(RowReader::row_at_once(store, 9), std::nullopt);
}

TEST_F(RowReaderTest, AwaitReturnsOnceTheRowsAreReadAndAskingAgainReadsAgain) {
    reader.ask({0, 1});
    reader.await({0, 1}, std::chrono::steady_clock::now() + std::chrono::hours(1));
    std::map<std::size_t, std::string> rows;
    for (RowReader::Row& row : reader.take()) rows[row.kept] = row.text;
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_TRUE(reader.take().empty());
    reader.ask({0, 0, 0});
    EXPECT_EQ(take_rows(reader, 1).at(0), store.read(0).row());
}

// A clear forgets what was asked and read for the messages before it: nothing of theirs is
// handed over afterwards, and rows asked after it are read from what is kept then.
TEST_F(RowReaderTest, ForgettingDropsAsksAndRowsOfTheMessagesBefore) {
    std::vector<std::size_t> many(3000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = i % 3;
    reader.ask(many);
    reader.ask({0, 1, 2});
    reader.await({0, 1, 2}, std::chrono::steady_clock::now() + std::chrono::hours(1));
    reader.forget();
    store.clear();
    store.append("site/new", R"({"date": "new"})", false);
    EXPECT_TRUE(reader.take().empty());
    reader.ask({0});
    reader.await({0}, std::chrono::steady_clock::now() + std::chrono::hours(1));
    std::vector<RowReader::Row> rows = reader.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].text.starts_with("new"));
}

}  // namespace
