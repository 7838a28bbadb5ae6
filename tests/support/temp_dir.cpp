/*
 * Gives tests folders of their own and small readers for the files in them. TempWorkingDir notes
 * the old working directory, moves into a new folder, and goes back before it deletes that folder.
 * The working directory belongs to the whole process, so nested objects must end in reverse order.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pelworth::test_support {

std::filesystem::path make_temp_dir(const std::string& purpose) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("pelworth-" + purpose + "-XXXXXX")).string();
    // mkdtemp writes the chosen letters over the X's in place, so the pattern cannot be const.
    return mkdtemp(pattern.data());
}

TempWorkingDir::TempWorkingDir()
    : previous_(std::filesystem::current_path()), path_(make_temp_dir("cwd")) {
    std::filesystem::current_path(path_);
}

TempWorkingDir::~TempWorkingDir() {
    std::filesystem::current_path(previous_);
    // Without write permission on the folder, which a test may have removed, its entries could not
    // be deleted.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(path_);
}

std::vector<std::filesystem::path> TempWorkingDir::log_files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        if (entry.path().extension() == ".tsv") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

}  // namespace pelworth::test_support
