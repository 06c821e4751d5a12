// Captures what the code under test writes to standard output.
#pragma once

#include <string>

namespace testsupport {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string finish();  // stops capturing and returns the text

 private:
  int saved_fd_ = -1;
  std::string path_;
  bool active_ = false;
};

}  // namespace testsupport
