// Where the run-event feed goes: a file (appended to, created when missing) or a file
// descriptor the program was given (a pipe). Written whole, blocking; only the feed's
// own thread writes.
#pragma once

#include <cstddef>
#include <string>

// The descriptor for BENCHSOURCE_EVENTS's value ("fd:N" or a path), or -1 with `error`
// saying why (the system's words).
int plat_feed_open(const char* where, std::string* error);
// Writes all `size` bytes; false with `error` when the descriptor takes no more.
bool plat_feed_write(int fd, const char* data, std::size_t size, std::string* error);
void plat_feed_close(int fd);
