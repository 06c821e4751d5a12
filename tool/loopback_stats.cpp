#include "tool/loopback_stats.h"

#include <cstdio>
#include <cstring>

#include "tool/decimal_format.h"

namespace {

// Binary units: a rate or total in MB counts 1,048,576 bytes, not a million.
constexpr double MB = 1048576.0;
constexpr double GB = MB * 1024.0;
constexpr double TB = GB * 1024.0;

}  // namespace

void loop_direction_start(LoopDirection* direction) {
  *direction = LoopDirection{};
  // Starting from zero, no rate could ever be lower and the minimum would stay 0.
  direction->dMin = LOOPBACK_MIN_START;
}

void loop_direction_update(LoopDirection* direction, double rate, std::uint32_t bytes, std::uint32_t cycle_count,
                           double elapsed) {
  direction->dLast = rate;
  direction->dSum += rate;
  const std::uint32_t slot = cycle_count % LOOPBACK_LAST_N;
  direction->dAvgLastN[slot] = rate;
  for (std::uint32_t k = slot; k < LOOPBACK_LAST_N; ++k) {
    direction->dLastNSums[k + 1] = direction->dLastNSums[k] + direction->dAvgLastN[k];
  }
  if (rate > direction->dMax) {
    direction->dMax = rate;
    format_timestamp(elapsed, direction->cLastMaxTime);
  }
  if (rate < direction->dMin && bytes >= 1) {
    direction->dMin = rate;
    format_timestamp(elapsed, direction->cLastMinTime);
  }
}

void format_direction_values(const LoopDirection* direction, std::uint32_t cycle_count, char* text,
                             std::size_t size) {
  char last[32];
  char last_n[32] = "n/a";
  char average[32];
  char maximum[32];
  char minimum[32];
  // The lengths as written, so that the row is put together without measuring them again.
  auto written = [](int length, const char* value) {
    return length >= 0 && length < 32 ? static_cast<std::size_t>(length) : std::strlen(value);
  };
  std::size_t last_length = written(format_hundredths(direction->dLast, 5, last, sizeof last), last);
  std::size_t last_n_length = 3;
  if (cycle_count >= LOOPBACK_LAST_N - 1) {
    const double sum = direction->dLastNSums[LOOPBACK_LAST_N];
    last_n_length = written(format_hundredths(sum / LOOPBACK_LAST_N, 5, last_n, sizeof last_n), last_n);
  }
  std::size_t average_length = written(
      format_hundredths(direction->dSum / (static_cast<double>(cycle_count) + 1), 5, average, sizeof average),
      average);
  std::size_t maximum_length = written(format_hundredths(direction->dMax, 5, maximum, sizeof maximum), maximum);
  std::size_t minimum_length = written(format_hundredths(direction->dMin, 5, minimum, sizeof minimum), minimum);
  // "%s    %s      %s     %s   %s", without the general formatter.
  struct Part {
    const char* text;
    std::size_t length;
  };
  const Part parts[] = {{last, last_length},       {"    ", 4},          {last_n, last_n_length},
                        {"      ", 6},             {average, average_length}, {"     ", 5},
                        {maximum, maximum_length}, {"   ", 3},           {minimum, minimum_length}};
  if (size == 0) return;
  std::size_t at = 0;
  for (const Part& part : parts) {
    std::size_t length = part.length;
    if (length > size - 1 - at) length = size - 1 - at;
    std::memcpy(text + at, part.text, length);
    at += length;
  }
  text[at] = '\0';
}

// `frequency` is ticks per second: 4096 bytes in 1000 ticks at 10,000,000 give 0.0001 s, or
// 39.0625 MB/s.
double transfer_rate(std::uint32_t bytes, std::int64_t ticks, std::int64_t frequency) {
  if (ticks < 1) ticks = 1;
  return static_cast<double>(bytes) / (static_cast<double>(ticks) / static_cast<double>(frequency)) / MB;
}

double average_rate(std::uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / MB : 0.0;
}

// Fractions are dropped and negative times count as 0. 93784 seconds become 1 day, 2 hours, 3
// minutes, 4 seconds.
RunningTime split_running_time(double seconds) {
  long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
  long long hours = whole / 3600;
  return {hours / 24, static_cast<int>(hours % 24), static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60)};
}

void format_timestamp(double seconds, char (&text)[16]) {
  RunningTime time = split_running_time(seconds);
  char wide[64];
  std::snprintf(wide, sizeof wide, "%02lld:%02d:%02d:%02d", time.days, time.hours, time.minutes, time.seconds);
  std::snprintf(text, sizeof text, "%.15s", wide);  // the text holds 15 characters
}

const char* format_total_data(std::uint64_t total, char* value, std::size_t size) {
  double bytes = static_cast<double>(total);
  if (bytes < GB) {
    int length = format_hundredths(bytes / MB, 0, value, size);
    // The blank and its terminator need two bytes after the digits; without that room the value
    // stays as it is.
    if (length >= 0 && static_cast<std::size_t>(length) + 1 < size) std::memcpy(value + length, " ", 2);
    return "MBytes           ";
  }
  if (bytes < TB) {
    std::snprintf(value, size, "%.4f ", bytes / GB);
    return "GBytes           ";
  }
  std::snprintf(value, size, "%.6f ", bytes / TB);
  return "TBytes           ";
}
