#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pelworth::test_support {

// Sends standard output into a pipe for the life of the object, so that a test can read what
// the program printed. Test assertions print to standard output too: check them after the
// capture has ended.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text() const;

  private:
    int saved_fd_;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    mutable std::string text_;
    mutable int marks_ = 0;
};

}  // namespace pelworth::test_support
