#include "stdout_capture.h"

#include <unistd.h>

#include <cstdio>

namespace pelworth::test_support {

// A pipe rather than a file, so that a file size limit set by a test does not cut the capture.
StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    saved_fd_ = dup(STDOUT_FILENO);
    int ends[2];
    if (pipe(ends) != 0) return;
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    reader_ = std::thread([this, fd = ends[0]] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    });
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    if (reader_.joinable()) reader_.join();
}

std::string StdoutCapture::text() const {
    std::fflush(stdout);
    // Whatever is still in the pipe arrives within moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace pelworth::test_support
