// The loopback test's statistics and the texts of its screen, kept apart from the
// transfers so that each piece can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int LOOPBACK_LAST_N = 100;
inline constexpr double LOOPBACK_MIN_START = 1000.0;  // MB/s; faster transfers never become the minimum

// One direction's statistics (OUT: host to device, IN: device to host).
struct LoopDirection {
  double dLast;
  double dSum;
  double dMax;
  double dMin;
  char cLastMaxTime[16];
  char cLastMinTime[16];
  double dAvgLastN[LOOPBACK_LAST_N];
};

void loop_direction_start(LoopDirection* direction);

// Records one transfer of `bytes` at `rate` MB/s, ended `elapsed` seconds after the test started.
void loop_direction_update(LoopDirection* direction, double rate, std::uint32_t bytes, std::uint32_t cycle_count,
                           double elapsed);

// The values of a direction's row: last, last-100 average ("n/a" before the 100th
// cycle), overall average, maximum and minimum.
void format_direction_values(const LoopDirection* direction, std::uint32_t cycle_count, char* text,
                             std::size_t size);

// The value as printf's "%.2f" (width 0) or "%05.2f" (width 5) writes it, without the
// cost of a general conversion for the figures the screen shows every cycle. The
// length written; `size` of at least 32 holds any value.
int format_hundredths(double value, int width, char* text, std::size_t size);

// MB/s of one transfer; a transfer too quick for the clock counts as one tick.
double transfer_rate(std::uint32_t bytes, std::int64_t ticks, std::int64_t frequency);

struct RunningTime {
  long long days;
  int hours;
  int minutes;
  int seconds;
};

RunningTime split_running_time(double seconds);

// "%02d:%02d:%02d:%02d": days, hours, minutes, seconds.
void format_timestamp(double seconds, char (&text)[16]);

// How the packets' pseudo-random bytes are made: the fastest steps the processor has,
// or only the narrower ones (to check each against the plain formula).
enum LoopbackFill { LOOPBACK_FILL_BEST, LOOPBACK_FILL_SSE2, LOOPBACK_FILL_PLAIN };

// The low bytes of `count` draws of the portable rand() formula from `*state`, in order;
// `*state` is left at the last draw.
void loopback_fill(std::uint32_t* state, std::uint8_t* bytes, std::uint32_t count, LoopbackFill how);

// The total data looped: the value into `value`, the unit text as the result.
const char* format_total_data(std::uint64_t total, char* value, std::size_t size);
