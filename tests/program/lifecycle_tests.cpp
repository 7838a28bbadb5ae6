#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/wait.h"
#include "ui/shell/ui_controller.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

const std::string PROGRAM = PELWORTH_PROGRAM;

std::string telemetry(int seq) {
    return R"({"date": "2026-12-16 10:00:00.000", "seq": )" + std::to_string(seq) +
           R"(, "pad": ")" + std::string(150, 'x') + "\"}";
}

// Publishes from `count` threads until told to stop; each thread owns its connection.
class Flood {
  public:
    Flood(int port, int count) {
        for (int t = 0; t < count; ++t) {
            threads_.emplace_back([this, port, t] {
                TestPublisher publisher(port);
                for (int i = 0; running_; ++i)
                    publisher.publish("flood/" + std::to_string(t), telemetry(i), 0);
            });
        }
    }
    ~Flood() {
        running_ = false;
        for (auto& thread : threads_) thread.join();
    }

  private:
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

// Publishes probes until the program has founded its log, so that it is connected and subscribed.
bool await_log(TestPublisher& publisher, const TempWorkingDir& dir) {
    return wait_until([&] {
        publisher.publish("probe", R"({"date": "probe", "seq": -1})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !dir.log_files().empty();
    });
}

void expect_whole_rows(const std::filesystem::path& log) {
    const std::string text = read_file(log);
    EXPECT_TRUE(text.ends_with('\n'));
    const auto lines = split_lines(text);
    ASSERT_FALSE(lines.empty());
    const auto tabs = std::count(lines[0].begin(), lines[0].end(), '\t');
    for (const std::string& line : lines)
        ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), tabs) << line;
}

// Closing the window while three publishers flood it ends the program with status 0 once the
// intake and the log have stopped, every time.
TEST(Lifecycle, ClosingTheWindowDuringAFloodEndsWithStatusZero) {
    TestBroker broker;
    for (int run = 0; run < 4; ++run) {
        TempWorkingDir dir;
        ChildProcess program(
            [&] {
                std::string address = broker.address();
                char* argv[] = {const_cast<char*>("pelworth"), const_cast<char*>("--address"),
                                address.data(), nullptr};
                return run_application(3, argv, [](UIController& controller) {
                    auto* closer = new QTimer(&controller.view());
                    QObject::connect(closer, &QTimer::timeout, [&controller] {
                        if (controller.view().mqtt_message_list->model()->rowCount() > 2000)
                            controller.view().close();
                    });
                    closer->start(20);
                });
            },
            dir.path());
        Flood flood(broker.port(), 3);
        EXPECT_EQ(program.wait(30000), 0) << "run " << run << "\n" << program.err();
        ASSERT_EQ(dir.log_files().size(), 1u);
        expect_whole_rows(dir.log_files().front());
    }
}

// Standard output on a pipe that nobody reads: intake, log and shutdown go on; dropped echo
// blocks are counted once output moves again.
TEST(Lifecycle, AStandardOutputThatNobodyReadsHoldsNothingUp) {
    constexpr int MESSAGES =
        40000;  // about 9 MB of echo: more than the pipe and the echo buffer hold
    TestBroker broker;
    TempWorkingDir dir;
    ChildProcess program(PROGRAM, {"--address", broker.address()}, dir.path(),
                         {.output_to_pipe = true});
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(await_log(publisher, dir));
    for (int i = 0; i < MESSAGES; ++i)
        publisher.publish("stalled/" + std::to_string(i % 7), telemetry(i));
    publisher.wait_for_acknowledgements();
    const auto log = dir.log_files().front();
    const std::string last = "\t" + std::to_string(MESSAGES - 1) + "\t";
    EXPECT_TRUE(wait_until([&] { return read_file(log).find(last) != std::string::npos; },
                           std::chrono::seconds(60)));

    // Output moves again: the reader drains the pipe, and one more message brings the count.
    std::mutex echoed_mutex;
    std::string echoed;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buffer[65536];
        while (reading) {
            const ssize_t n = read(program.output(), buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard lock(echoed_mutex);
            echoed.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // A message that comes while the echo queue is still full is dropped and counted like the
    // rest, so one is sent until the echo of one shows that the queue has room again.
    EXPECT_TRUE(wait_until(
        [&] {
            publisher.publish("after/stall", R"({"date": "later", "seq": -2})");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(echoed_mutex);
            return echoed.find("TOPIC: after/stall\n") != std::string::npos;
        },
        std::chrono::seconds(60)));
    // Logged after its echo was queued.
    EXPECT_TRUE(
        wait_until([&] { return read_file(log).find("\tafter/stall\t") != std::string::npos; },
                   std::chrono::seconds(60)));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30000), 0);
    reading = false;
    reader.join();

    EXPECT_NE(echoed.find(" echo blocks dropped while standard output was not read]\n"),
              std::string::npos);
    EXPECT_NE(echoed.find("TOPIC: after/stall\n"), std::string::npos);
    const auto lines = split_lines(read_file(log));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("\tstalled/") != std::string::npos;
                            }),
              MESSAGES);
    expect_whole_rows(log);
}

// A stalled standard output does not hold up an interrupt either.
TEST(Lifecycle, AnInterruptEndsTheProgramWhileStandardOutputIsStalled) {
    TestBroker broker;
    TempWorkingDir dir;
    ChildProcess program(PROGRAM, {"--address", broker.address()}, dir.path(),
                         {.output_to_pipe = true});
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(await_log(publisher, dir));
    for (int i = 0; i < 2000; ++i) publisher.publish("stalled", telemetry(i));
    publisher.wait_for_acknowledgements();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(30000), 0);
}

// Under a file size limit with the default signal handling, a row past the limit fails like a
// full disk: the program goes on and the log ends in a whole row. The message store meets the
// limit too.
TEST(Lifecycle, AFileSizeLimitNeitherKillsTheProgramNorLeavesHalfARow) {
    constexpr rlim_t LIMIT = 16384;
    TestBroker broker;
    TempWorkingDir dir;
    ChildProcess program(PROGRAM, {"--address", broker.address()}, dir.path(), {.before_start = [] {
                             signal(SIGXFSZ, SIG_DFL);
                             const rlimit limit{LIMIT, LIMIT};
                             setrlimit(RLIMIT_FSIZE, &limit);
                         }});
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(await_log(publisher, dir));
    for (int i = 0; i < 2000; ++i) publisher.publish("limited", telemetry(i));
    publisher.wait_for_acknowledgements();
    const auto log = dir.log_files().front();
    EXPECT_TRUE(wait_until([&] { return std::filesystem::file_size(log) > LIMIT - 400; },
                           std::chrono::seconds(60)));
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(30000), 0) << "the program did not end by itself with status 0";
    EXPECT_LE(std::filesystem::file_size(log), LIMIT);
    EXPECT_GT(std::filesystem::file_size(log), LIMIT - 400);
    expect_whole_rows(log);
}

// No cache folder and no temporary folder: the program runs, the list says it is full, and echo
// and log go on.
TEST(Lifecycle, NoFolderForTheStoreLeavesTheListFullAndTheRestGoingOn) {
    TestBroker broker;
    TempWorkingDir dir;
    ChildProcess program(PROGRAM, {"--address", broker.address()}, dir.path(), {.before_start = [] {
                             // Beneath a file, where nobody, root included, can make a folder.
                             setenv("XDG_CACHE_HOME", "/dev/null/cache", 1);
                             setenv("TMPDIR", "/nonexistent/pelworth-test", 1);
                         }});
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(await_log(publisher, dir));
    for (int i = 0; i < 50; ++i) publisher.publish("kept", telemetry(i));
    const auto log = dir.log_files().front();
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("\tkept\t") != std::string::npos; }));
    EXPECT_TRUE(
        wait_until([&] { return program.out().find("TOPIC: kept\n") != std::string::npos; }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30000), 0) << program.err();
    EXPECT_EQ(program.err().find("temp_directory_path"), std::string::npos) << program.err();
    expect_whole_rows(log);
}

// The message store has no name from the start, so nothing of it is left after a kill.
TEST(Lifecycle, TheMessageStoreLeavesNothingBehind) {
    TestBroker broker;
    TempWorkingDir dir;
    const std::filesystem::path cache = dir.path() / "cache";
    ChildProcess program(PROGRAM, {"--address", broker.address()}, dir.path(),
                         {.before_start = [cache] { setenv("XDG_CACHE_HOME", cache.c_str(), 1); }});
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(await_log(publisher, dir));
    for (int i = 0; i < 5000; ++i) publisher.publish("kept", telemetry(i));
    publisher.wait_for_acknowledgements();

    const std::string store_prefix = (cache / "pelworth").string() + "/";
    const auto store_size = [&]() -> std::optional<std::uintmax_t> {
        const auto fds = "/proc/" + std::to_string(program.pid()) + "/fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds)) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (target.starts_with(store_prefix) && target.ends_with(" (deleted)"))
                return std::filesystem::file_size(fd.path(), error);
        }
        return std::nullopt;
    };
    EXPECT_TRUE(wait_until([&] { return store_size().value_or(0) > 500'000; }));
    EXPECT_TRUE(std::filesystem::is_empty(cache / "pelworth"));
    program.signal(SIGKILL);
    program.wait();
    EXPECT_TRUE(std::filesystem::is_empty(cache / "pelworth"));
}

}  // namespace
