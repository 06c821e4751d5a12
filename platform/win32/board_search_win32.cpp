/*
 * Describes where boards are looked for: the listed pipes, quoted as given, when the variable is
 * set, otherwise the USB driver.
 */
#include <cstdlib>

#include "platform/board_search.h"
#include "platform/settings.h"

std::string plat_board_search_text() {
  if (const char* paths = std::getenv(VIRTUAL_BOARDS_VARIABLE); paths != nullptr) {
    return std::string("the named-pipe boards '") + paths + "' (" + VIRTUAL_BOARDS_VARIABLE + ")";
  }
  return "the USB boards of the bench source driver (its device interfaces, through SetupAPI)";
}
