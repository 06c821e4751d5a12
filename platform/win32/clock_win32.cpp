/*
 * Reads the performance counter; the difference of two counts divided by the frequency gives
 * seconds.
 */
#include <windows.h>

#include "platform/platform.h"

std::int64_t plat_perf_counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t plat_perf_frequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}
