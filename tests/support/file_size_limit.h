#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace pelworth::test_support {

// Limits the size of every file this process writes, and lifts the limit again, so that the test
// cases after it in the same process write as usual. A write past the limit fails rather than
// raising SIGXFSZ, as in the program.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        const rlimit limited{bytes, previous_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
};

}  // namespace pelworth::test_support
