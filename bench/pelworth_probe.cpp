// pelworth itself, with a 50 ms timer on the GUI thread whose largest delay is written to the
// file named by PELWORTH_GUI_DELAY_FILE whenever it grows, for the ingest benchmarks; beside it,
// in that name with "-cause" appended, how the late tick's time was spent: on a core, waiting for
// one (the scheduler's run-queue delay), or neither (blocked, or the whole machine held up by
// its host, whose steal time is given); in "-stacks", where the GUI thread was held whenever a
// tick was 50 ms late. When PELWORTH_ROWS_FILE is set, the list's row count is written there twice
// a second.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "app/application.h"
#include "ui/shell/ui_controller.h"

namespace {

// The GUI thread's time on a core and waiting in the run queue so far, and the time the
// machine's host kept its cores from it (steal, all cores together).
struct SchedStat {
    long long on_core_ns = 0;
    long long waiting_ns = 0;
    long long stolen_ms = 0;
};

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SchedStat sched_stat() {
    SchedStat stat;
    std::ifstream("/proc/thread-self/schedstat") >> stat.on_core_ns >> stat.waiting_ns;
    std::ifstream cpu("/proc/stat");
    std::string name;
    long long ticks[8] = {};
    cpu >> name;
    for (long long& t : ticks) cpu >> t;
    stat.stolen_ms = ticks[7] * 1000 / sysconf(_SC_CLK_TCK);
    return stat;
}

// Watches the GUI thread's ticks from a thread of its own: a tick 50 ms overdue has the GUI
// thread's kernel stack and system call appended to `file`, to show where it is held.
void watch_ticks(const std::atomic<long long>& last_tick_ms, std::string file) {
    const auto gui_thread = std::to_string(getpid());
    std::thread([&last_tick_ms, file, gui_thread] {
        long long reported = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const long long tick = last_tick_ms.load();
            if (tick == reported || steady_ms() - tick < 100) continue;
            reported = tick;
            std::ofstream out(file, std::ios::app);
            out << "tick overdue by " << steady_ms() - tick - 50 << " ms; system call: ";
            for (const char* part : {"/syscall", "/stack"}) {
                std::ifstream in("/proc/self/task/" + gui_thread + part);
                out << in.rdbuf() << "\n";
            }
        }
    }).detach();
}

// A report file rewritten in place. Truncating it to nothing would free its block, which on a
// disk mounted with online discard waits for the device, and the GUI thread with it: that, not
// the program, was what the largest delays measured here once were.
class ReportFile {
  public:
    explicit ReportFile(std::string path) : path_(std::move(path)) {}

    void write(const std::string& text) {
        struct stat status {};
        // The benchmark removes a report to start afresh.
        if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || status.st_nlink == 0)) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Cut to the new length, which keeps the block: a shorter text leaves no tail behind.
        if (fd_ >= 0 && ::pwrite(fd_, text.data(), text.size(), 0) >= 0 &&
            ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0)
            ::close(std::exchange(fd_, -1));
    }

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    const char* report = std::getenv("PELWORTH_GUI_DELAY_FILE");
    const char* rows_report = std::getenv("PELWORTH_ROWS_FILE");
    return pelworth::run_application(argc, argv, [=](pelworth::UIController& controller) {
        auto* timer = new QTimer(&controller.view());
        auto* since = new QElapsedTimer;
        auto* largest = new qint64(0);
        since->start();
        auto* last = new SchedStat(sched_stat());
        auto* last_tick_ms = new std::atomic<long long>(steady_ms());
        auto* delay_file = new ReportFile(report != nullptr ? report : "");
        auto* cause_file = new ReportFile(report != nullptr ? std::string(report) + "-cause" : "");
        if (report != nullptr) watch_ticks(*last_tick_ms, std::string(report) + "-stacks");
        QObject::connect(timer, &QTimer::timeout, [=] {
            *last_tick_ms = steady_ms();
            const qint64 elapsed = since->restart();
            const qint64 delay = elapsed - 50;
            const SchedStat now = sched_stat();
            const SchedStat spent{now.on_core_ns - last->on_core_ns,
                                  now.waiting_ns - last->waiting_ns,
                                  now.stolen_ms - last->stolen_ms};
            *last = now;
            if (delay <= *largest || report == nullptr) return;
            *largest = delay;
            delay_file->write(std::to_string(delay) + "\n");
            std::ostringstream cause;
            cause << "of " << elapsed << " ms: " << spent.on_core_ns / 1000000 << " on a core, "
                  << spent.waiting_ns / 1000000 << " waiting for one; " << spent.stolen_ms
                  << " ms stolen by the host\n";
            cause_file->write(cause.str());
        });
        timer->start(50);
        if (rows_report == nullptr) return;
        auto* rows_timer = new QTimer(&controller.view());
        auto* rows_file = new ReportFile(rows_report);
        QObject::connect(rows_timer, &QTimer::timeout, [&controller, rows_file] {
            rows_file->write(
                std::to_string(controller.view().mqtt_message_list->model()->rowCount()) + "\n");
        });
        rows_timer->start(500);
    });
}
