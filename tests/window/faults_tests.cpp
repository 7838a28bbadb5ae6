/*
 * Puts the window, with logging on, through trouble around it: a broker killed mid-stream, a
 * working folder that vanishes, a limit on file size, and malformed or huge payloads. The setup
 * registers a counting handler, connects and waits for the subscription, so each test starts with
 * messages able to flow. The tests then compare what the separate paths of a message produced:
 * list rows, log lines, echoed text and handler calls. A failure on one path is expected to leave
 * the list working.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "support/file_size_limit.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// The window with the log as the program has it: the log's handler first, in a fresh folder.
class Faults : public WindowTest {
  protected:
    void SetUp() override {
        // Has to be set before open_window(), which builds the session from the settings.
        settings.log = LogMode::on;
        open_window();
        // Handlers are complete before the first connection, as the program has them.
        mqtt().add_handler([this](const MqttMessage& message) {
            // Counts only topics under burst/, so that messages on other topics do not disturb the
            // totals.
            if (message.topic.starts_with("burst/")) ++bursts_delivered;
        });
        connect_from_command_line(broker->address());
        await_subscription();
    }

    std::vector<std::string> log_lines() const {
        // No log file yet counts as no lines; otherwise only the first file is read.
        const auto files = dir.log_files();
        return files.empty() ? std::vector<std::string>{} : split_lines(read_file(files.front()));
    }

    // A row cut short would lack its newline or some of its tabs. Six tabs mean seven columns; an
    // empty log passes.
    static void expect_whole_rows(const std::string& log, std::size_t tabs) {
        EXPECT_TRUE(log.empty() || log.ends_with('\n'));
        for (const std::string& line : split_lines(log))
            EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')), tabs)
                << line;
    }

    // Constructed with the fixture and so before SetUp() opens the window, which puts the log into
    // this folder.
    TempWorkingDir dir;
    // Atomic because the handler that raises it need not run on the thread whose wait loops read
    // it.
    std::atomic<int> bursts_delivered{0};
};

TEST_F(Faults, ABrokerKilledMidStreamAndRestartedLosesNoRowAndResumes) {
    std::atomic<bool> streaming{true};
    // Streams from its own thread, so that the test's thread stays free to run the event loop
    // while messages come in. The publisher loses its broker on the way, and an exception that
    // left the thread's function would end the program, so it is caught and ends the stream.
    std::thread stream([port = broker->port(), &streaming] {
        try {
            TestPublisher publisher(port);
            for (int i = 0; streaming && i < 100000; ++i)
                publisher.publish("stream/" + std::to_string(i),
                                  R"({"date": "d", "i": )" + std::to_string(i) + "}", 0);
        } catch (const std::exception&) {
        }
    });
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() > 100; }));
    broker->stop(true);
    // Ends the loop before join(), which would otherwise wait for what is left of the 100,000
    // messages.
    streaming = false;
    stream.join();
    publisher.reset();
    EXPECT_TRUE(qt_wait_until([&] { return status_line() == "ERROR:  Broker connection dropped!"; },
                              30000));
    EXPECT_EQ(connection_label(), "Disconnected");
    expect_whole_rows(read_file(dir.log_files().front()), 6);

    broker->start();
    EXPECT_TRUE(
        qt_wait_until([&] { return status_line() == "Reconnected to the MQTT broker."; }, 30000));
    await_subscription();
    // Counted once the subscription is back, so that just the message published next adds to it.
    const std::size_t logged_before = log_lines().size();
    publisher->publish("after/recovery", R"({"date": "later", "i": -1})");
    EXPECT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
    EXPECT_TRUE(rows().front().contains("after/recovery"));
    // Date, topic and `i` fill three of the seven columns and the other four stay empty, which
    // still gives six tabs. The log can be read as soon as the row is listed because its handler
    // runs first.
    EXPECT_EQ(log_lines().back(), "later\tafter/recovery\t-1\t\t\t\t");
    EXPECT_EQ(log_lines().size(), logged_before + 1);
    expect_whole_rows(read_file(dir.log_files().front()), 6);
}

// Every message that is echoed and logged while connected is listed, the first ones after a
// reconnection too, before the watch has noticed it.
TEST_F(Faults, MessagesRightAfterAReconnectionAreListed) {
    const std::atomic<int>& delivered = bursts_delivered;
    publisher.reset();
    broker->stop(true);
    // The loss must be seen before the restart, or the wait for connected() below could pass on
    // the old connection.
    ASSERT_TRUE(qt_wait_until([this] { return !connected(); }));
    broker->start();
    ASSERT_TRUE(qt_wait_until([this] { return connected(); }, 30000));
    publisher = std::make_unique<TestPublisher>(broker->port());
    // The broker holds the subscription again once a probe comes through to a handler.
    ASSERT_TRUE(qt_wait_until([&] {
        // A probe sent before the subscription is back reaches no handler, so another follows
        // about every 100 ms until one is delivered.
        publisher->publish("burst/probe", R"({"date": "probe"})");
        return QTest::qWaitFor([&] { return delivered > 0; }, 100);
    }));
    // Delivered probes are listed too, so they are part of the expected total: after 2 probes,
    // both the handler count and the burst/ rows must reach 202.
    const int probes = delivered;
    for (int i = 0; i < 200; ++i)
        publisher->publish("burst/" + std::to_string(i), R"({"date": "d"})");
    ASSERT_TRUE(qt_wait_until([&] { return delivered == probes + 200; }));
    EXPECT_TRUE(
        qt_wait_until([&] { return rows().filter("burst/").size() == probes + 200; }, 30000))
        << rows().filter("burst/").size();
}

TEST_F(Faults, AWorkingDirectoryThatCannotBeWrittenStillListsEveryMessage) {
    std::filesystem::remove_all(dir.path());
    std::string printed;
    {
        StdoutCapture capture;
        for (int i = 0; i < 5; ++i)
            publisher->publish("a/" + std::to_string(i), R"({"date": "d"})");
        // The result is not checked here but by the row count below, once the capture has ended.
        qt_wait_until([&] { return rows().size() == 5; });
        printed = capture.text();
    }
    EXPECT_EQ(rows().size(), 5);
    int failures = 0;
    for (const std::string& line : split_lines(printed)) {
        if (line.starts_with("A handler failed")) {
            ++failures;
            EXPECT_NE(line.find("Cannot create the log file trellum-"), std::string::npos) << line;
        }
    }
    // The log's handler fails anew for each of the five messages and is reported each time, while
    // listing goes on.
    EXPECT_EQ(failures, 5) << printed;
    // `dir` outlives the test body and still refers to this path, so the folder is put back.
    std::filesystem::create_directories(dir.path());
}

TEST_F(Faults, AFileSizeLimitLeavesNoPartialLineAndListingGoesOn) {
    std::string printed;
    {
        // Sure to be reached: a row holds at least a 19-character date, a 7-character topic, six
        // tabs and a newline, so 200 rows need over 6,600 bytes.
        const FileSizeLimit limit(4096);
        StdoutCapture capture;
        for (int i = 0; i < 200; ++i)
            publisher->publish(
                "limit/" + std::to_string(i),
                R"({"date": "2026-12-15 10:00:00", "n": )" + std::to_string(i) + "}");
        qt_wait_until([&] { return rows().size() == 200; });
        printed = capture.text();
    }
    EXPECT_EQ(rows().size(), 200);
    const std::string log = read_file(dir.log_files().front());
    EXPECT_LE(log.size(), 4096u);
    expect_whole_rows(log, 6);
    EXPECT_NE(printed.find("Cannot write a row to trellum-"), std::string::npos);
}

TEST_F(Faults, BadAndHugePayloadsNeverCrashTheWindowAndAreShownOrEchoed) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string huge = R"({"date": "huge", "samples": [)";
    for (int i = 0; huge.size() < 20'000'000; ++i) huge += (i ? ", " : "") + std::to_string(i);
    huge += R"(], "blob": ")" + std::string(2'000'000, 'x') + "\"}";
    // The ok/ payloads are to be listed, the bad/ ones not. NaN and -Infinity count as numbers in
    // exactly this spelling; `nan` and `-Inf` do not, and a byte order mark before the JSON is
    // refused as well.
    const std::vector<std::pair<std::string, std::string>> payloads = {
        {"bad/utf8", "{\"date\": \"\xC0\x80\"}"},
        {"bad/json", "{date: 1}"},
        {"bad/bom", "\xEF\xBB\xBF{\"date\": \"d\"}"},
        {"bad/nan", "{\"date\": \"d\", \"v\": nan}"},
        {"bad/inf", "{\"date\": \"d\", \"v\": -Inf}"},
        {"bad/deep", deep},
        {"ok/nan", "{\"date\": \"n\", \"v\": NaN, \"w\": -Infinity}"},
        {"ok/huge", huge}};
    std::string printed;
    {
        StdoutCapture capture;
        for (const auto& [topic, payload] : payloads) publisher->publish(topic, payload);
        // The huge payload is rendered on a worker, which takes a while under the sanitizers.
        qt_wait_until(
            [&] { return rows().size() == 2 && status_area().contains("more bytes not shown"); },
            30000);
        // The echo of the last message comes through the echo writer's thread.
        qt_wait_until([&] { return capture.text().find("TOPIC: ok/huge\n") != std::string::npos; },
                      30000);
        printed = capture.text();
    }
    ASSERT_EQ(rows().size(), 2);
    EXPECT_TRUE(rows().front().startsWith("huge"));
    EXPECT_TRUE(status_area().contains("more bytes not shown"));
    for (const char* topic : {"bad/json", "bad/bom", "bad/nan", "bad/inf", "bad/deep"})
        EXPECT_NE(printed.find(std::string("TOPIC: ") + topic + "\n"), std::string::npos) << topic;
    // Payloads that are not valid JSON are still echoed, but this one is not even valid UTF-8 and
    // is not echoed.
    EXPECT_EQ(printed.find("TOPIC: bad/utf8"), std::string::npos);
    EXPECT_EQ(log_lines().size(), 3u);
}

}  // namespace
