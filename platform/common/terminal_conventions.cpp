/*
 * NO_COLOR forbids sequences only when non-empty, TERM only when exactly "dumb"; unset variables
 * forbid nothing.
 */
#include "platform/terminal_conventions.h"

#include <cstdlib>
#include <cstring>

bool plat_environment_allows_sequences() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_color == nullptr || *no_color == '\0') && (term == nullptr || std::strcmp(term, "dumb") != 0);
}
