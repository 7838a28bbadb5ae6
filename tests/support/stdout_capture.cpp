#include "stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "temp_dir.h"

namespace pelworth::test_support {

StdoutCapture::StdoutCapture() {
    path_ = (std::filesystem::temp_directory_path() / ("pelworth-stdout-" + std::to_string(getpid()))).string();
    std::fflush(stdout);
    saved_fd_ = dup(STDOUT_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    std::filesystem::remove(path_);
}

std::string StdoutCapture::text() const {
    std::fflush(stdout);
    return read_file(path_);
}

}  // namespace pelworth::test_support
