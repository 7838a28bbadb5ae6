/*
 * Writes and reads files in one piece. A WholeFileWriter creates its temporary file and sets the
 * permissions when constructed, takes text through write and puts the file in place with commit;
 * write_whole_file runs these steps for a single text. read_whole_file gets its descriptor from
 * open_regular_file and gathers the content up to a byte limit. Failures are thrown as
 * ConfigError, except in open_regular_file, which leaves the wording to its caller.
 */
#include "core/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/common/error.h"

namespace pelworth {

WholeFileWriter::WholeFileWriter(const std::filesystem::path& file, std::string failure,
                                 FileAccess access)
    : file_(file), failure_(std::move(failure)), temporary_(file.string() + ".XXXXXX") {
    // mkostemp replaces the X's inside temporary_ itself, so the later rename and unlink use the
    // name actually created.
    out_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (out_ < 0) fail(errno);
    // The file keeps its permissions; a new one gets those of any file the user makes.
    struct stat existing {};
    if (access == FileAccess::owner_only) {
        ::fchmod(out_, 0600);
    } else if (::stat(file.c_str(), &existing) == 0) {
        ::fchmod(out_, existing.st_mode & 07777);
    } else {
        // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives
        // 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(out_, 0666 & ~mask);
    }
}

WholeFileWriter::~WholeFileWriter() {
    // Still open only if commit was not called or its fsync failed.
    if (out_ >= 0) ::close(out_);
    if (!committed_) ::unlink(temporary_.c_str());
}

void WholeFileWriter::write(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // One call may take only part of the text, so the loop goes on from `done`.
        const ssize_t wrote = ::write(out_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) fail(errno);
        done += static_cast<std::size_t>(wrote);
    }
}

void WholeFileWriter::commit() {
    // Synced before the rename, so that a crash does not leave the final name on data that never
    // reached the disk.
    if (::fsync(out_) != 0) fail(errno);
    const int closing = ::close(out_);
    // Cleared even when close failed, so that the destructor does not close the same number a
    // second time.
    out_ = -1;
    if (closing != 0) fail(errno);
    if (::rename(temporary_.c_str(), file_.c_str()) != 0) fail(errno);
    committed_ = true;
}

void WholeFileWriter::fail(int error) const {
    throw ConfigError(failure_ + " " + file_.string() + ": " + std::strerror(error));
}

void write_whole_file(const std::filesystem::path& file, const std::string& text,
                      FileAccess access) {
    WholeFileWriter out(file, "Cannot save", access);
    out.write(text);
    out.commit();
}

namespace {

ConfigError too_large(const std::filesystem::path& file, std::uintmax_t most_bytes) {
    constexpr std::uintmax_t MIB = 1024 * 1024;
    // 67108864 reads as "64 MiB", while 1000 reads as "1000 bytes".
    const std::string bound = most_bytes % MIB == 0 ? std::to_string(most_bytes / MIB) + " MiB"
                                                    : std::to_string(most_bytes) + " bytes";
    return ConfigError("Cannot open " + file.string() + ": it is larger than " + bound);
}

}  // namespace

int open_regular_file(const std::filesystem::path& file, std::string& why) {
    // Non-blocking, so that opening a FIFO with no writer returns at once.
    const int in = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat found {};
    // Asks the open descriptor rather than the path, so the file checked is the one that will be
    // read.
    if (::fstat(in, &found) != 0 || !S_ISREG(found.st_mode)) {
        why = S_ISDIR(found.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        ::close(in);
        return -1;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    return in;
}

std::string read_whole_file(const std::filesystem::path& file, std::uintmax_t most_bytes) {
    std::string why;
    const int in = open_regular_file(file, why);
    if (in < 0) throw ConfigError("Cannot open " + file.string() + ": " + why);
    struct stat found {};
    ::fstat(in, &found);
    // Refuses by the reported size before reading; a file of exactly `most_bytes` passes.
    if (static_cast<std::uintmax_t>(found.st_size) > most_bytes) {
        ::close(in);
        throw too_large(file, most_bytes);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(in);
            throw ConfigError("Cannot read " + file.string() + ": " + std::strerror(error));
        }
        if (got == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (text.size() + static_cast<std::size_t>(got) > most_bytes) {
            ::close(in);
            throw too_large(file, most_bytes);
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(in);
    return text;
}

}  // namespace pelworth
