/*
 * Saves and loads a file's whole text. A save goes to a temporary file in the same folder, gets
 * its permissions, is synced and then takes the real name by a rename. The first error ends the
 * save, removes the temporary file and is thrown.
 */
#include "core/record/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/error.h"

namespace pelworth {

void write_whole_file(const std::filesystem::path& file, const std::string& text) {
    // A neighbour that replaces the file once it is written whole.
    std::string temporary = file.string() + ".XXXXXX";
    // Replaces the six X's in the string itself with a unique ending, so `temporary` then holds
    // the real name.
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) throw ConfigError("Cannot save " + file.string() + ": " + std::strerror(errno));
    // The file keeps its permissions; a new one gets those of any file the user makes.
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0) {
        ::fchmod(out, existing.st_mode & 07777);
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(out, 0666 & ~mask);
    }
    std::size_t done = 0;
    int error = 0;
    // A write may take only part of the text: the next one goes on from `done`.
    while (done < text.size() && error == 0) {
        const ssize_t wrote = ::write(out, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0)
            error = errno;
        else
            done += static_cast<std::size_t>(wrote);
    }
    // Before the rename, so that the name doesn't point to text still missing from the disk.
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw ConfigError("Cannot save " + file.string() + ": " + std::strerror(error));
    }
}

std::string read_whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ConfigError("Cannot open " + file.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace pelworth
