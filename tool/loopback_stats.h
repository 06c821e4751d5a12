// The loopback test's statistics and the figures of its screen, kept apart from the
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
  // dLastNSums[k]: the first k rates of dAvgLastN added from the left, as the last-100
  // average adds them, so that a new rate adds again only the sums from its place on.
  double dLastNSums[LOOPBACK_LAST_N + 1];
};

void loop_direction_start(LoopDirection* direction);

// Records one transfer of `bytes` at `rate` MB/s, ended `elapsed` seconds after the test started.
void loop_direction_update(LoopDirection* direction, double rate, std::uint32_t bytes, std::uint32_t cycle_count,
                           double elapsed);

// The values of a direction's row: last, last-100 average ("n/a" before the 100th
// cycle), overall average, maximum and minimum.
void format_direction_values(const LoopDirection* direction, std::uint32_t cycle_count, char* text,
                             std::size_t size);

// MB/s of one transfer; a transfer too quick for the clock counts as one tick.
double transfer_rate(std::uint32_t bytes, std::int64_t ticks, std::int64_t frequency);

// MB/s over the whole run; 0 before the first cycle has ended, with no time to divide by.
double average_rate(std::uint64_t bytes, double seconds);

struct RunningTime {
  long long days;
  int hours;
  int minutes;
  int seconds;
};

RunningTime split_running_time(double seconds);

// "%02d:%02d:%02d:%02d": days, hours, minutes, seconds.
void format_timestamp(double seconds, char (&text)[16]);

// The total data looped: the value into `value`, the unit text as the result.
const char* format_total_data(std::uint64_t total, char* value, std::size_t size);
