// Reading what a run left in a file, and a fresh working folder to run in.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole of the file at `path`, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes a fresh temporary folder (named from `prefix`) the working folder for its
// lifetime, so that a run finds no data/ of an earlier one; then removes it.
class InFreshFolder {
 public:
  explicit InFreshFolder(const char* prefix) : saved_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    folder_ = mkdtemp(pattern.data());
    std::filesystem::current_path(folder_);
  }
  ~InFreshFolder() {
    std::filesystem::current_path(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  InFreshFolder(const InFreshFolder&) = delete;
  InFreshFolder& operator=(const InFreshFolder&) = delete;

 private:
  std::filesystem::path saved_;
  std::filesystem::path folder_;
};

}  // namespace testsupport
