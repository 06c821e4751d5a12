/*
 * Prints formatted advice to standard error; the atomic flag lets one caller through, even between
 * threads.
 */
#include "platform/posix/stderr_hint.h"

#include <cstdarg>
#include <cstdio>

void print_hint_once(std::atomic_flag& given, const char* format, ...) {
  if (given.test_and_set()) return;
  // Longer text is cut to 1023 characters.
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "benchsource: %s\n", text);  // one write: the line stays whole
}
