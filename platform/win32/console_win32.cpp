// The Windows console: text attributes, screen-buffer information, cursor and window.
// The C runtime buffers standard output, so it is flushed before every console call
// that must take effect at the current place in the text.
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace {

// GetConsoleMode fails for a file or pipe, so redirected output gives nullptr and the callers
// return false. The flush comes only after that check and puts text already printed on the screen
// before the caller reads or changes the console.
HANDLE console_output() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  std::fflush(stdout);
  return handle;
}

}  // namespace

// Asking also flushes standard output when it is a console.
bool plat_console_is_interactive() { return console_output() != nullptr; }

bool plat_console_set_attribute(std::uint16_t attribute) {
  HANDLE handle = console_output();
  return handle != nullptr && SetConsoleTextAttribute(handle, attribute) != 0;
}

// The defaults go in first, so the record is defined even when the result is false.
bool plat_console_get_info(PlatConsoleInfo* info) {
  *info = PlatConsoleInfo{};
  info->wAttributes = 7;  // light grey, the console's usual text attribute
  HANDLE handle = console_output();
  CONSOLE_SCREEN_BUFFER_INFO native{};
  if (handle == nullptr || !GetConsoleScreenBufferInfo(handle, &native)) return false;
  info->dwSize = {native.dwSize.X, native.dwSize.Y};
  info->dwCursorPosition = {native.dwCursorPosition.X, native.dwCursorPosition.Y};
  info->wAttributes = native.wAttributes;
  info->srWindow = {native.srWindow.Left, native.srWindow.Top, native.srWindow.Right, native.srWindow.Bottom};
  info->dwMaximumWindowSize = {native.dwMaximumWindowSize.X, native.dwMaximumWindowSize.Y};
  return true;
}

// Counts from the screen buffer's top left corner, not the window's.
bool plat_console_set_cursor(PlatCoord position) {
  HANDLE handle = console_output();
  return handle != nullptr && SetConsoleCursorPosition(handle, COORD{position.X, position.Y}) != 0;
}

bool plat_console_erase_below() {
  HANDLE handle = console_output();
  CONSOLE_SCREEN_BUFFER_INFO native{};
  if (handle == nullptr || !GetConsoleScreenBufferInfo(handle, &native)) return false;
  COORD from = native.dwCursorPosition;
  // The rest of the cursor's row, then the full rows below: in an 80 by 25 buffer with the cursor
  // at column 10, row 20, 70 + 80 * 4 = 390 cells.
  DWORD cells = static_cast<DWORD>(native.dwSize.X - from.X) +
                static_cast<DWORD>(native.dwSize.X) * static_cast<DWORD>(native.dwSize.Y - from.Y - 1);
  DWORD written = 0;
  // Both fills run on from row to row and leave the cursor in place; the second replaces old
  // colours with the current attribute.
  return FillConsoleOutputCharacterA(handle, ' ', cells, from, &written) != 0 &&
         FillConsoleOutputAttribute(handle, native.wAttributes, cells, from, &written) != 0;
}

// A rectangle reaching outside the screen buffer is refused, which gives false.
bool plat_console_set_window(const PlatSmallRect& window) {
  HANDLE handle = console_output();
  SMALL_RECT native{window.Left, window.Top, window.Right, window.Bottom};
  return handle != nullptr && SetConsoleWindowInfo(handle, TRUE, &native) != 0;  // absolute coordinates
}
