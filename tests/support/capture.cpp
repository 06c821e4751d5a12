/*
 * Redirects the standard output descriptor itself to a temporary file until finish() restores it
 * and reads the file back.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

StdoutCapture::StdoutCapture() {
  static int counter = 0;
  path_ = (std::filesystem::temp_directory_path() /
           ("capture." + std::to_string(getpid()) + "." + std::to_string(counter++)))
              .string();
  // Sends text buffered earlier to the real output, not into the capture.
  std::fflush(stdout);
  saved_fd_ = dup(STDOUT_FILENO);
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  active_ = true;
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  // Makes a second call harmless, such as the destructor's after an explicit finish().
  if (!active_) return {};
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  active_ = false;
  std::ifstream in(path_);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path_);
  return text.str();
}

}  // namespace testsupport
