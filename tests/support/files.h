// Reading what a run left in a file.
#pragma once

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

}  // namespace testsupport
