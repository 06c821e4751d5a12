/*
 * Ticks are nanoseconds of the monotonic clock, so setting the system time never shifts them.
 */
#include <time.h>

#include "platform/platform.h"

std::int64_t plat_perf_counter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t plat_perf_frequency() { return 1000000000; }
