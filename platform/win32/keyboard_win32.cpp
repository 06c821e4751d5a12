// The console keyboard. Some consoles (Wine's) only report a pending key once the input
// handle has been waited on; a zero wait first is harmless everywhere.
#include <windows.h>
#include <conio.h>

#include "platform/platform.h"

bool plat_key_pending() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input != nullptr && input != INVALID_HANDLE_VALUE) WaitForSingleObject(input, 0);
  return _kbhit() != 0;
}

int plat_key_read() { return _getch(); }

bool plat_key_input_ended() { return false; }  // the console's keyboard has no end

void plat_keyboard_restore() {}  // the console's mode is never changed
