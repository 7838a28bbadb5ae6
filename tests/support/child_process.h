#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelworth::test_support {

struct ChildSetup {
    // Runs in the child just before the program starts: limits, signal dispositions.
    std::function<void()> before_start;
    // Standard output goes into a pipe that the test reads, or leaves unread, through `output()`.
    bool output_to_pipe = false;
};

// A program run by a test, with its output in files and the window on the offscreen platform.
class ChildProcess {
  public:
    using Setup = ChildSetup;

    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_dir, const Setup& setup = {});
    // Runs `body` in a forked child, which exits with what it returns as a program's main would.
    ChildProcess(const std::function<int()>& body, const std::filesystem::path& working_dir);
    ~ChildProcess();

    std::string out() const;
    std::string err() const;
    // The read end of the output pipe (see Setup), or -1.
    int output() const { return output_pipe_; }
    void signal(int number) const;
    // Waits until the program blocks signal `number` (the child starts with no signal blocked,
    // and ignored or caught ones may still be the test's own, before the program runs), so that
    // sending it tests the program's handling rather than how fast it started.
    bool await_signal_handling(int number) const;
    // A signal set of the program's main thread from /proc: "SigBlk", "SigIgn" or "SigCgt", one
    // bit a signal, signal n at bit n - 1.
    std::uint64_t signal_mask(const std::string& field) const;
    pid_t pid() const { return pid_; }
    // The exit status, or nothing when the program did not end in time or ended by a signal.
    std::optional<int> wait(int timeout_ms = 10000);

  private:
    void start(const std::filesystem::path& working_dir, const Setup& setup,
               const std::function<int()>& run);

    pid_t pid_ = -1;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    int output_pipe_ = -1;
    bool reaped_ = false;
};

}  // namespace pelworth::test_support
