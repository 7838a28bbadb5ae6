#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelworth {

// Who may read a file written: a new file gets the permissions of any file the user makes and an
// old one keeps its own, unless the file is the owner's alone (it names what logs in).
enum class FileAccess { usual, owner_only };

// A file written under a temporary name beside it and renamed over it once whole, so that a failed
// or abandoned write leaves the old file as it was: for a text written in pieces (an export).
// Throws ConfigError saying `failure` (such as "Cannot save"), the file and the reason.
class WholeFileWriter {
  public:
    WholeFileWriter(const std::filesystem::path& file, std::string failure,
                    FileAccess access = FileAccess::usual);
    // Without `commit`, the temporary file goes and the old one stays.
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    void write(std::string_view text);
    void commit();

  private:
    [[noreturn]] void fail(int error) const;

    std::filesystem::path file_;
    std::string failure_;
    std::string temporary_;
    int out_ = -1;
    bool committed_ = false;
};

// Files that the user names and keeps (libraries of messages, saved requests): written whole or
// not at all, so that a failed save leaves the old file as it was. Throws ConfigError naming the
// file and the reason.
void write_whole_file(const std::filesystem::path& file, const std::string& text,
                      FileAccess access = FileAccess::usual);
// The most that `read_whole_file` reads: far more than any list a user keeps, far less than memory.
inline constexpr std::uintmax_t MOST_WHOLE_FILE_BYTES = 64 * 1024 * 1024;

// Throws ConfigError naming the file and the reason, also for anything but a regular file (a
// folder, a FIFO, a device) and for a file larger than `most_bytes`, without waiting on either.
std::string read_whole_file(const std::filesystem::path& file,
                            std::uintmax_t most_bytes = MOST_WHOLE_FILE_BYTES);

// Opens a file that the user named for reading, or says why not: a FIFO or a device would block
// the open or never end, a folder reads as an I/O error. Returns the descriptor, positioned at the
// start and blocking again, or -1 with the reason in `why`.
int open_regular_file(const std::filesystem::path& file, std::string& why);

}  // namespace pelworth
