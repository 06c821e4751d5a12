#include "platform/stop_signals.h"

#include <windows.h>

namespace {

volatile LONG noted = 0;
bool armed = false;

BOOL WINAPI note(DWORD event) {
  if (event == CTRL_C_EVENT) {
    InterlockedExchange(&noted, 2);
    return TRUE;
  }
  if (event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&noted, 15);
    return TRUE;
  }
  return FALSE;  // closing the console or logging off: the default
}

}  // namespace

void plat_stop_signals_arm() {
  if (armed) return;
  InterlockedExchange(&noted, 0);
  SetConsoleCtrlHandler(note, TRUE);
  armed = true;
}

void plat_stop_signals_disarm() {
  if (!armed) return;
  SetConsoleCtrlHandler(note, FALSE);
  armed = false;
}

int plat_stop_signal() { return static_cast<int>(InterlockedCompareExchange(&noted, 0, 0)); }
