#include "support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <string>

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
            arrived_.notify_all();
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
    // The pipe keeps order: once a mark written now has come out of it, everything written
    // before it has too. A mark is short enough to be written in one piece.
    const std::string mark = "\x1e[capture mark " + std::to_string(++marks_) + "]\x1e";
    const bool marked =
        write(STDOUT_FILENO, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size());
    std::unique_lock lock(mutex_);
    if (!marked) return text_;
    arrived_.wait(lock, [&] { return text_.find(mark) != std::string::npos; });
    text_.erase(text_.find(mark), mark.size());
    return text_;
}

}  // namespace pelworth::test_support
