/*
 * Writes one text line per transfer, event or meter exchange to the file that open() creates,
 * emptying an existing one. While no file is open, the public writers return without building a
 * line. Otherwise they format their text first and meet in write_line(), whose mutex keeps lines
 * from different threads whole.
 */
#include "sim/core/sim_log.h"

namespace sim {

SimLog::~SimLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SimLog::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void SimLog::transfer(int board, const char* direction, const std::uint8_t* data, std::size_t length) {
  if (file_ == nullptr) return;
  static const char digits[] = "0123456789abcdef";
  std::string line = "B" + std::to_string(board) + " " + direction + " " + std::to_string(length) + " ";
  line.reserve(line.size() + 2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    line += digits[data[i] >> 4];
    line += digits[data[i] & 15];
  }
  write_line(line);
}

void SimLog::event(int board, const std::string& text) {
  if (file_ != nullptr) write_line("B" + std::to_string(board) + " " + text);
}

void SimLog::meter(const char* direction, const std::string& text) {
  if (file_ != nullptr) write_line(std::string("METER ") + direction + " " + text);
}

void SimLog::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  // Flushed after each line, so that a test can read it while the simulator still runs.
  std::fflush(file_);
}

}  // namespace sim
