/*
 * Forks a child, sends its output to files or a pipe, and lets the test signal, inspect and reap
 * it. Both constructors go through start() and differ in what the child runs last: a program that
 * replaces the process, or a function of the test. The parent returns right after the fork, so the
 * child may still be setting itself up when the constructor ends. A shared flag tells the
 * destructor whether there is still a process to kill.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace pelworth::test_support {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& working_dir, const Setup& setup) {
    start(working_dir, setup, [&] {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure, and 127 then becomes the exit status.
        execv(program.c_str(), argv.data());
        return 127;
    });
}

ChildProcess::ChildProcess(const std::function<int()>& body,
                           const std::filesystem::path& working_dir) {
    start(working_dir, {}, body);
}

void ChildProcess::start(const std::filesystem::path& working_dir, const Setup& setup,
                         const std::function<int()>& run) {
    const auto outputs = make_temp_dir("child");
    out_path_ = outputs / "out";
    err_path_ = outputs / "err";
    int pipe_ends[2] = {-1, -1};
    // O_CLOEXEC closes both original ends when the program starts, while the copy that dup2 puts
    // on standard output stays open.
    if (setup.output_to_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ != 0) {
        // While the parent held the write end, a reader of the pipe would not see end of file
        // after the child exits.
        if (setup.output_to_pipe) close(pipe_ends[1]);
        output_pipe_ = pipe_ends[0];
        return;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a killed test leaves no program behind
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::current_path(working_dir);
    const int out = setup.output_to_pipe
                        ? pipe_ends[1]
                        : open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives fork and execv, so one inherited from the test could be mistaken
    // for the program's own blocking.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.before_start) setup.before_start();
    // Returning instead would let the child carry on with the test's own code.
    std::exit(run());
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_pipe_ >= 0) close(output_pipe_);
    std::filesystem::remove_all(out_path_.parent_path());
}

std::string ChildProcess::out() const { return read_file(out_path_); }
std::string ChildProcess::err() const { return read_file(err_path_); }
void ChildProcess::signal(int number) const { kill(pid_, number); }

std::uint64_t ChildProcess::signal_mask(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

bool ChildProcess::await_signal_handling(int number) const {
    // SIGINT is 2, so its bit is 1 << 1 and a SigBlk value ending in 2 has it set.
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    return wait_until([&] { return (signal_mask("SigBlk") & bit) != 0; }, std::chrono::seconds(60));
}

std::optional<int> ChildProcess::wait(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    // With WNOHANG, 0 means still running. After a timeout the child stays unreaped, so wait() can
    // be called again and the destructor still kills it.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the pid may be reused by another process, so the destructor must not signal it.
    reaped_ = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace pelworth::test_support
