#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelworth::test_support {

// A program run by a test, with its output in files and the window on the offscreen platform.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_dir);
    ~ChildProcess();

    std::string out() const;
    std::string err() const;
    void signal(int number) const;
    // The exit status, or nothing when the program did not end in time or ended by a signal.
    std::optional<int> wait(int timeout_ms = 10000);

private:
    pid_t pid_;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    bool reaped_ = false;
};

}  // namespace pelworth::test_support
