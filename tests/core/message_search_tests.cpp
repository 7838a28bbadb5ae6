#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monitor/message_search.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// Enough messages for both threads and many of the store's slices. Payloads hold the text
// searched for here and there, some end with its start and the next one begins with its end,
// and some topics hold it while their payloads do not. A rare member, `alarm`, is now at the top
// level, now nested, now the end of another key, and once its key's text runs from one payload
// into the next.
class MessageSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 60'000; ++i) {
            std::string topic = "units/unit-" + std::to_string(i % 13);
            std::string payload =
                R"({"seq": )" + std::to_string(i) + R"(, "battery": )" + std::to_string(i % 40);
            if (i % 3001 == 0) payload += R"(, "alarm": 1)";
            if (i % 3001 == 5) payload += R"(, "sub": {"alarm": 2})";
            if (i % 3001 == 9) payload += R"(, "xalarm": 3)";
            if (i % 3001 == 13)
                payload = R"(: 1, )" + payload;  // the one before ends with `alarm"`
            payload += R"(, "note": ")";
            if (i % 101 == 0) payload += "unit-07";
            if (i % 7 == 0) payload += R"(x"}unit-0)";  // the next payload starts with "7"
            if (i % 7 == 1) payload = "7" + payload;
            if (i % 9 == 0) payload += "UNIT-07";
            if (i % 7 != 0) payload += R"("})";
            if (i % 3001 == 12) payload += R"("alarm")";
            store.append(topic, payload, false);
            kept.push_back({std::move(topic), std::move(payload)});
        }
    }
    // What a test of each message alone finds.
    std::vector<std::uint32_t> one_by_one(const MessageQuery& query) const {
        std::vector<std::uint32_t> found;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (query.matches(kept[i].first, kept[i].second))
                found.push_back(static_cast<std::uint32_t>(i));
        return found;
    }

    MessageStore store{make_temp_dir("message-search")};
    std::vector<std::pair<std::string, std::string>> kept;
};

TEST_F(MessageSearch, FindsWhatATestOfEachMessageFindsAndNoTextAcrossTwoPayloads) {
    const std::atomic<bool> cancelled = false;
    for (const char* text :
         {"unit-07", "unit-7", "UNIT-07 /i", "7{", "battery < 3", "exists(alarm)",
          "alarm == 1 or battery == 39", "not exists(alarm) and battery < 2", "sub.alarm == 2"}) {
        const MessageQuery query = MessageQuery::parse(text);
        std::atomic<std::size_t> read = 0;
        const std::vector<std::uint32_t> found =
            search_store(store, query, 0, kept.size(), cancelled, &read);
        EXPECT_EQ(found, one_by_one(query)) << text;
        EXPECT_FALSE(found.empty()) << text;
        EXPECT_EQ(read, kept.size()) << text;
    }
    // No payload holds "unit-07" where one ends with "unit-0" and the next starts with "7".
    EXPECT_EQ(search_store(store, MessageQuery::parse("unit-07"), 0, kept.size(), cancelled).size(),
              (60'000 + 100) / 101);
    // A part of the range, and one small enough for a single thread.
    for (const auto& [first, last] :
         {std::pair<std::size_t, std::size_t>{1000, 59'000}, {20'001, 20'500}}) {
        std::vector<std::uint32_t> expected;
        for (const std::uint32_t index : one_by_one(MessageQuery::parse("unit-07")))
            if (index >= first && index < last) expected.push_back(index);
        EXPECT_EQ(search_store(store, MessageQuery::parse("unit-07"), first, last, cancelled),
                  expected);
    }
}

}  // namespace
