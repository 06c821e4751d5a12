#include "tool/benchtool.h"

#include <cstdio>

#include "tool/console.h"

std::uint32_t benchtool_main(int, char**) {
  save_console_attributes();
  set_text_colour(COLOUR_NORMAL);
  std::fputs("\n", stdout);
  std::fputs("\n", stdout);
  restore_console_attributes();
  return 0;
}
