/*
 * Sends 200000 numbered messages through one publisher to a running program and reads the sequence
 * back from the log file. Equality with 0 to 199999 shows that nothing was lost, repeated or
 * reordered.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/wait.h"

using namespace pelworth::test_support;

namespace {

TEST(Flood, EveryMessageIsLoggedOnceAndInOrder) {
    constexpr int MESSAGES = 200000;
    TestBroker broker;
    TempWorkingDir dir;
    ChildProcess program(PELWORTH_PROGRAM, {"--address", broker.address()}, dir.path());
    TestPublisher publisher(broker.port());
    // Probes are repeated until a log file exists, because what is sent before the program
    // subscribes does not reach it.
    ASSERT_TRUE(wait_until([&] {
        publisher.publish("probe", R"({"date": "probe", "seq": -1})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !dir.log_files().empty();
    }));
    for (int i = 0; i < MESSAGES; ++i)
        publisher.publish(
            "flood/" + std::to_string(i % 10),
            R"({"date": "2026-12-15 10:00:00.000", "seq": )" + std::to_string(i) + "}");
    publisher.wait_for_acknowledgements();
    const auto log_path = dir.log_files().front();
    // For i = 199999 this is topic flood/9 and seq 199999; the closing tab makes sure the whole
    // number was written.
    const std::string last = "\tflood/" + std::to_string((MESSAGES - 1) % 10) + "\t" +
                             std::to_string(MESSAGES - 1) + "\t";
    ASSERT_TRUE(wait_until([&] { return read_file(log_path).find(last) != std::string::npos; },
                           std::chrono::seconds(100)));
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0);

    const auto lines = split_lines(read_file(log_path));
    std::vector<long> seqs;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields_start = lines[i].find('\t', lines[i].find('\t') + 1) + 1;
        const long seq = std::stol(
            lines[i].substr(fields_start, lines[i].find('\t', fields_start) - fields_start));
        // Leaves out the probes, which carry seq -1.
        if (seq >= 0) seqs.push_back(seq);
    }
    ASSERT_EQ(seqs.size(), static_cast<std::size_t>(MESSAGES));
    for (int i = 0; i < MESSAGES; ++i) ASSERT_EQ(seqs[static_cast<std::size_t>(i)], i);
}

}  // namespace
