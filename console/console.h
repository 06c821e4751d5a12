// Coloured console output and cursor placement. Every coloured print returns the
// console to COLOUR_NORMAL.
#pragma once

#include "platform/platform.h"

enum ConsoleColour : unsigned {
  COLOUR_NORMAL = 0,
  COLOUR_WHITE = 1,
  COLOUR_DARK_RED = 2,
  COLOUR_RED = 3,
  COLOUR_DARK_YELLOW = 4,
  COLOUR_YELLOW = 5,
  COLOUR_DARK_GREEN = 6,
  COLOUR_GREEN = 7,
  COLOUR_DARK_CYAN = 8,
  COLOUR_CYAN = 9,
  COLOUR_DARK_MAGENTA = 10,
  COLOUR_MAGENTA = 11,
};

using Coord = PlatCoord;

// The console attribute of a colour code; codes above 11 are bright white.
std::uint16_t console_attribute(unsigned colour);

bool set_text_colour(unsigned colour);
int print_colour(unsigned colour, const char* text);
int print_colour_int(unsigned colour, const char* format, int value);
int print_colour_str(unsigned colour, const char* format, const char* text);
void save_console_attributes();
void restore_console_attributes();
bool set_cursor_position(Coord position);
Coord get_cursor_position();
int show_error_at(Coord position, const char* text);
// Blanks the screen below the cursor, so that a redraw leaves nothing of what stood there.
bool erase_below_cursor();

extern PlatConsoleInfo saved_console_info;
