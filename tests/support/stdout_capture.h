#pragma once

#include <string>

namespace pelworth::test_support {

// Sends standard output to a file for the life of the object, so that a test can read what the
// program printed.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text() const;

private:
    int saved_fd_;
    std::string path_;
};

}  // namespace pelworth::test_support
