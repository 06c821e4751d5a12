// Where the run-event feed goes: a file (appended to, created when missing) or a file
// descriptor the program was given (a pipe). Written whole, blocking; only the feed's
// own thread writes.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

// "fd:N" with N a whole number: N; -1 for a path; -2 for "fd:" and no number.
inline int feed_descriptor_of(const char* where) {
  if (std::strncmp(where, "fd:", 3) != 0) return -1;
  char* end = nullptr;
  long fd = std::strtol(where + 3, &end, 10);
  return where[3] != '\0' && *end == '\0' && fd >= 0 && fd <= 1 << 20 ? static_cast<int>(fd) : -2;
}

// The descriptor for BENCHSOURCE_EVENTS's value ("fd:N" or a path), or -1 with `error`
// saying why (the system's words).
int plat_feed_open(const char* where, std::string* error);
// Writes all `size` bytes; false with `error` when the descriptor takes no more.
bool plat_feed_write(int fd, const char* data, std::size_t size, std::string* error);
void plat_feed_close(int fd);
