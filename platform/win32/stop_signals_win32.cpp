#include "platform/stop_signals.h"

#include <windows.h>

#include <mutex>

namespace {

// A second stop this long after the first, which the run has not reached, acts as the
// default.
constexpr ULONGLONG INSIST_MS = 1000;

volatile LONG noted = 0;
volatile ULONGLONG noted_at = 0;
std::mutex holding;
int holds = 0;

BOOL WINAPI note(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logging off: the default
  LONG number = event == CTRL_C_EVENT ? 2 : 15;
  if (InterlockedCompareExchange(&noted, number, 0) == 0) {
    noted_at = GetTickCount64();
    return TRUE;
  }
  return GetTickCount64() - noted_at < INSIST_MS ? TRUE : FALSE;
}

}  // namespace

void plat_stop_signals_hold() {
  std::lock_guard<std::mutex> lock(holding);
  if (holds++ > 0) return;
  InterlockedExchange(&noted, 0);
  SetConsoleCtrlHandler(note, TRUE);
}

void plat_stop_signals_release() {
  std::lock_guard<std::mutex> lock(holding);
  if (holds == 0 || --holds > 0) return;
  SetConsoleCtrlHandler(note, FALSE);
  // As the system's own handler ends a process on Ctrl-C.
  if (InterlockedExchange(&noted, 0) != 0) ExitProcess(static_cast<UINT>(CONTROL_C_EXIT));
}

int plat_stop_signal() { return static_cast<int>(InterlockedCompareExchange(&noted, 0, 0)); }
