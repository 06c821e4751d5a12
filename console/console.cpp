/*
 * Translates colour codes into console attributes and wraps the platform's console calls for
 * printing, cursor moves and erasing. The coloured prints share one order: set the colour, write,
 * set normal again, and return the printed length or a negative value. Saving and restoring
 * attributes go through one global record, so the save has to come first.
 */
#include "console/console.h"

#include <cstdio>
#include <cstring>

PlatConsoleInfo saved_console_info;

namespace {

constexpr std::uint16_t COLOUR_ATTRIBUTES[] = {7, 15, 4, 12, 6, 14, 2, 10, 3, 11, 5, 13};
constexpr std::uint16_t BRIGHT_WHITE = 15;

}  // namespace

std::uint16_t console_attribute(unsigned colour) {
  // The table has twelve entries, so COLOUR_RED, 3, gives 12 and a code of 12 or more gives 15.
  if (colour >= sizeof COLOUR_ATTRIBUTES / sizeof COLOUR_ATTRIBUTES[0]) return BRIGHT_WHITE;
  return COLOUR_ATTRIBUTES[colour];
}

bool set_text_colour(unsigned colour) {
  return plat_console_set_attribute(console_attribute(colour));
}

int print_colour(unsigned colour, const char* text) {
  set_text_colour(colour);
  // fputs promises no more than a non-negative value, so the length is measured separately to
  // match printf's count.
  int printed = std::fputs(text, stdout) >= 0 ? static_cast<int>(std::strlen(text)) : -1;
  set_text_colour(COLOUR_NORMAL);
  return printed;
}

int print_colour_int(unsigned colour, const char* format, int value) {
  set_text_colour(colour);
  int printed = std::printf(format, value);
  set_text_colour(COLOUR_NORMAL);
  return printed;
}

int print_colour_str(unsigned colour, const char* format, const char* text) {
  set_text_colour(colour);
  int printed = std::printf(format, text);
  set_text_colour(COLOUR_NORMAL);
  return printed;
}

void save_console_attributes() { plat_console_get_info(&saved_console_info); }

void restore_console_attributes() { plat_console_set_attribute(saved_console_info.wAttributes); }

bool set_cursor_position(Coord position) { return plat_console_set_cursor(position); }

bool erase_below_cursor() { return plat_console_erase_below(); }

Coord get_cursor_position() {
  PlatConsoleInfo info{};
  plat_console_get_info(&info);
  return info.dwCursorPosition;
}

int show_error_at(Coord position, const char* text) {
  if (position.Y != 0) {
    set_cursor_position(position);
    std::fputs("                                  ", stdout);  // 34 blanks erase an earlier message
  }
  set_cursor_position(position);
  return print_colour(COLOUR_RED, text);
}
