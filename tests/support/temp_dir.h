#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelworth::test_support {

std::filesystem::path make_temp_dir(const std::string& purpose);

// Makes a fresh temporary folder the working directory for the life of the object.
class TempWorkingDir {
  public:
    TempWorkingDir();
    ~TempWorkingDir();
    const std::filesystem::path& path() const { return path_; }
    // The log files in the folder, by name.
    std::vector<std::filesystem::path> log_files() const;

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
std::vector<std::string> split_lines(const std::string& text);

}  // namespace pelworth::test_support
