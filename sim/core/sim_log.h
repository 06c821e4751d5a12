// The simulator's log: one line per USB transfer and per meter exchange, so that tests
// can check the exact bytes that crossed. Lines:
//   B<board> OUT <length> <hex>        a transfer from the host
//   B<board> IN <length> <hex>         a transfer to the host
//   B<board> <event text>              something the firmware did
//   METER <direction> <text>           a meter command (W) or reply (R)
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace sim {

class SimLog {
 public:
  ~SimLog();
  bool open(const std::string& path);  // no path: nothing is logged
  bool enabled() const { return file_ != nullptr; }
  void transfer(int board, const char* direction, const std::uint8_t* data, std::size_t length);
  void event(int board, const std::string& text);
  void meter(const char* direction, const std::string& text);

 private:
  void write_line(const std::string& line);
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace sim
