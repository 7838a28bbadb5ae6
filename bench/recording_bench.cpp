// Recordings: `write NEW_FILE [MESSAGES]` records telemetry messages and prints the CPU a message
// that recording took; `open FILE [MESSAGES]` writes a recording of telemetry messages (when FILE
// does not exist) and opens it in the window, printing when the first rows and the last are listed
// and the largest GUI-thread delay meanwhile; `gaps PORT [MESSAGES] [GAP_MS]` replays a recording
// of messages GAP_MS apart at 1x to the broker on PORT and prints how far the gaps at a subscriber
// strayed from the recorded ones.
#include <mosquitto.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_window.h"
#include "core/client/mqtt_client.h"
#include "core/recording/recorder.h"
#include "core/recording/replay.h"
#include "gui_delay.h"

namespace {

using namespace pelworth;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Read as microseconds since 1970 this is 2026-12-16 12:00:00 UTC, the moment in each payload's
// date. Only the arrival stamps advance from message to message; that date stays put.
constexpr std::int64_t START_US = 1'797'422'400'000'000;

// Only the unit and seq vary: seq 123 gives "unit-23" and 123. The size therefore changes only
// with the number of digits.
std::string telemetry(std::size_t seq) {
    return R"({"date": "2026-12-16 12:00:00.000", "unit": "unit-)" + std::to_string(seq % 50) +
           R"(", "seq": )" + std::to_string(seq) +
           R"(, "battery": 87.5, "position": {"lat": 52.1, "lon": 4.3}, "mode": "drive", )"
           R"("temperatures": [21.5, 22.0, 22.5, 23.0], "status": "ok"})";
}

// User plus system time of the whole process, so work on any thread counts, while time spent
// asleep hardly does.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Prints the CPU that recording took a message, beyond making the messages.
void write_recording(const fs::path& file, std::size_t messages, std::int64_t gap_us) {
    // Built in full before the first CPU reading, so that making the strings is not charged to
    // recording. The price is that all messages are in memory at once.
    std::vector<RecordedMessage> made;
    made.reserve(messages);
    for (std::size_t i = 0; i < messages; ++i)
        made.push_back({.received_at_us = START_US + static_cast<std::int64_t>(i) * gap_us,
                        .topic = "devices/unit-" + std::to_string(i % 50) + "/telemetry",
                        .payload = telemetry(i),
                        .delivery = {.qos = 1}});
    const double before = cpu_seconds();
    {
        // The inner scope destroys the recorder before the second CPU reading, so that its closing
        // work is counted too.
        Recorder recorder(file, {.broker = "bench", .program_version = PELWORTH_VERSION});
        // Handed over as fast as the disk takes them: faster, the recorder gives up rather than
        // fill the memory, and the recording would hold only its start.
        for (std::size_t i = 0; i < made.size(); ++i) {
            // Moved from, so made[i] must not be read after this.
            recorder.record(std::move(made[i]));
            // Looks every 10,000 messages and waits while the recorder is more than 20,000 behind.
            // At i = 29,999 it waits until count() reaches 9,999; at 9,999 and 19,999 it cannot
            // wait. A failure ends the wait too, since the count might then never catch up.
            if (i % 10'000 == 9'999)
                while (recorder.count() + 20'000 < i && !recorder.failure())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Stopped before failure() is asked, so that an error met while finishing is also
        // reported, and no figure is printed for a recording that failed.
        recorder.stop();
        if (const auto failure = recorder.failure()) {
            std::cerr << "the recording failed: " << *failure << "\n";
            std::exit(1);
        }
    }
    // Seconds to microseconds, shared out: 2.5 s of CPU over 1,000,000 messages prints 2.5 us.
    std::cerr << "recording took " << (cpu_seconds() - before) * 1e6 / messages
              << " us of CPU a message\n";
}

int open_bench(int argc, char** argv) {
    const fs::path file = argv[2];
    const std::size_t messages = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000;
    // A file that exists is opened as it is and MESSAGES is then ignored; to measure another size,
    // name a new file.
    if (!fs::exists(file)) {
        QElapsedTimer writing;
        writing.start();
        // Stamps lie 1,000 us apart, so a million messages span 1,000 s of recorded time.
        write_recording(file, messages, 1000);
        std::cerr << "wrote " << messages << " messages in " << writing.elapsed() << " ms ("
                  << fs::file_size(file) / messages << " bytes a message in the file)\n";
    }
    BenchWindow bench(argc, argv);
    UIController& controller = bench.controller();
    QAbstractItemModel& list = *controller.view().mqtt_message_list->model();
    QElapsedTimer clock;
    clock.start();
    controller.recording().open_recording(file);
    // Stays -1 for as long as no row has been seen.
    qint64 first_rows_ms = -1;
    const qint64 delay = largest_gui_delay_until([&] {
        // Keeps the time of the first check that finds a row, so the figure is as fine as the
        // condition is polled. Later checks leave it alone.
        if (first_rows_ms < 0 && list.rowCount() > 0) first_rows_ms = clock.elapsed();
        return !controller.recording().opening();
    });
    // Brings the list up to date before its rows are counted. Its time is part of the "all rows"
    // figure but not of the GUI-thread delay, which was taken before.
    controller.monitor().update_mqtt_message_list();
    std::cerr << "first rows listed after " << first_rows_ms << " ms\n"
              << "all " << list.rowCount() << " rows listed after " << clock.elapsed() << " ms\n"
              << "largest GUI-thread delay: " << delay << " ms\n"
              << controller.view().mqtt_recording_label->text().toStdString() << "\n";
    return 0;
}

// Arrival times at a second client, in its own thread.
class Arrivals {
  public:
    explicit Arrivals(int port) {
        // The library makes up a client id for a null one, which it allows only with a clean
        // session (true). The pointer to this object comes back to the callback as self.
        client_ = mosquitto_new(nullptr, true, this);
        // Set before the loop starts, so that no message arrives without a callback. The library
        // takes a plain function pointer, hence a lambda without captures.
        mosquitto_message_callback_set(client_,
                                       [](mosquitto*, void* self, const mosquitto_message*) {
                                           auto* arrivals = static_cast<Arrivals*>(self);
                                           // The callback runs on the library's thread while
                                           // gaps_bench polls times() from the main one.
                                           std::lock_guard lock(arrivals->lock_);
                                           arrivals->times_.push_back(Clock::now());
                                       });
        mosquitto_connect(client_, "127.0.0.1", port, 60);
        mosquitto_subscribe(client_, nullptr, "bench/gaps/#", 1);
        mosquitto_loop_start(client_);
    }
    ~Arrivals() {
        // The order matters: the disconnect lets the loop thread end, the unforced stop waits for
        // it, and only then may the client it was using be freed.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    // Hands out a copy, so that the caller can go through it without the lock while messages still
    // arrive.
    std::vector<Clock::time_point> times() {
        std::lock_guard lock(lock_);
        return times_;
    }

  private:
    mosquitto* client_;
    std::mutex lock_;
    std::vector<Clock::time_point> times_;
};

int gaps_bench(int argc, char** argv) {
    const int port = std::atoi(argv[2]);
    const std::size_t messages = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000;
    const int gap_ms = argc > 4 ? std::atoi(argv[4]) : 5;
    // The process id keeps two runs at the same time from sharing a file.
    const fs::path file = fs::temp_directory_path() / ("pelworth-gaps-" + std::to_string(getpid()));
    {
        // Destroyed at the end of this scope, so that the recording is finished before the reader
        // opens it.
        Recorder recorder(file, {.broker = "bench"});
        // Message i is stamped i gaps after the start: with 5 ms, message 3 lies 15,000 us in.
        for (std::size_t i = 0; i < messages; ++i)
            recorder.record(
                {.received_at_us = START_US + static_cast<std::int64_t>(i) * gap_ms * 1000,
                 .topic = "bench/gaps/" + std::to_string(i % 10),
                 .payload = telemetry(i),
                 .delivery = {.qos = 1}});
    }
    // Has to come before any other call into the library, and so before Arrivals.
    mosquitto_lib_init();
    Arrivals arrivals(port);
    StandardOutput out;
    MqttClient client(out);
    client.set_send_only();
    client.connect_to_broker("127.0.0.1", std::to_string(port), std::nullopt, std::nullopt);
    // Leaves time for both connections and the subscription to be up. A message published before
    // that would not reach the subscriber, and the loop below waits for all of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RecordingReader reader(file);
    // Stands in for both of the flags that run() takes; it stays false, so nothing interrupts the
    // replay.
    const std::atomic<bool> no{false};
    const Replay::Outcome outcome = Replay(reader, client.publisher(), {.speed = 1.0}).run(no, no);
    // The last messages can still be on their way when run() returns.
    while (arrivals.times().size() < messages)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::remove(file);
    const std::vector<Clock::time_point> times = arrivals.times();
    std::vector<double> strayed;
    // Starts at 1 because n arrivals have n - 1 gaps. Early and late count alike: 4.7 ms and 5.3
    // ms both stray 0.3 ms from 5.
    for (std::size_t i = 1; i < times.size(); ++i)
        strayed.push_back(std::abs(
            std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count() - gap_ms));
    std::sort(strayed.begin(), strayed.end());
    // Takes the sorted value at the rank rounded down: 2,000 messages give 1,999 gaps, so the
    // median is index 999 and p99 is index 1,978.
    const auto at = [&](double share) {
        return strayed[static_cast<std::size_t>(share * (strayed.size() - 1))];
    };
    const double span = std::chrono::duration<double>(times.back() - times.front()).count();
    std::cerr << "replayed " << outcome.sent << " messages recorded " << gap_ms << " ms apart in "
              << span << " s (recorded " << (messages - 1) * gap_ms / 1000.0 << " s)\n"
              << "gap error at a subscriber: median " << at(0.5) << " ms, p99 " << at(0.99)
              << " ms, largest " << strayed.back() << " ms\n";
    return outcome.failure ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Stays empty without a second argument, which leads to the usage text; the modes below can
    // therefore rely on argv[2].
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "open") return open_bench(argc, argv);
    if (mode == "gaps") return gaps_bench(argc, argv);
    // A file that exists is never written over: the call falls through to the usage text and
    // status 2.
    if (mode == "write" && !fs::exists(argv[2])) {
        write_recording(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000, 1000);
        return 0;
    }
    std::cerr
        << "usage: recording_bench open FILE [MESSAGES] | write NEW_FILE [MESSAGES] | gaps PORT "
           "[MESSAGES] [GAP_MS]\n";
    return 2;
}
