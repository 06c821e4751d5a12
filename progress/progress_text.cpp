/*
 * Turns a ProgressState into one line of text and keeps no state of its own. The estimate comes
 * from the blocks' predictions, corrected by measured time once enough units are done; a negative
 * estimate means there is none, and the line then leaves that part out.
 */
#include "progress/progress_text.h"

#include <cstdio>

namespace {

// Units done before the measured time counts in the estimate.
constexpr std::int64_t FEW = 5;

// The predicted seconds of the blocks' first `count` units.
double predicted_seconds(const ProgressState& state, std::int64_t count) {
  // Blocks are used up in order: with 10 units at 1 s and 5 at 2 s, a count of 12 gives 10 + 2 * 2
  // = 14 s.
  double seconds = 0.0;
  for (int i = 0; i < state.block_count && count > 0; ++i) {
    std::int64_t taken = state.blocks[i].count < count ? state.blocks[i].count : count;
    seconds += static_cast<double>(taken) * state.blocks[i].seconds_each;
    count -= taken;
  }
  return seconds;
}

// "M:SS", or "H:MM:SS" from an hour on.
void format_duration(double seconds, char* text, std::size_t size) {
  // Rounded before it is split, so 59.6 s shows as 1:00, not 0:60.
  auto whole = static_cast<long long>(seconds + 0.5);
  if (whole >= 3600) {
    std::snprintf(text, size, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, size, "%lld:%02lld", whole / 60, whole % 60);
  }
}

}  // namespace

std::int64_t progress_due(const ProgressState& state) {
  std::int64_t due = 0;
  for (int i = 0; i < state.block_count; ++i) due += state.blocks[i].count;
  return due;
}

double progress_seconds_left(const ProgressState& state) {
  std::int64_t due = progress_due(state);
  if (due == 0) return -1.0;
  // More units may be done than were due; the cap keeps the time left from going negative.
  std::int64_t done = state.done < due ? state.done : due;
  double predicted_all = predicted_seconds(state, due);
  double predicted_done = predicted_seconds(state, done);
  double predicted_left = predicted_all - predicted_done;
  if (done < FEW) return predicted_all > 0.0 ? predicted_left : -1.0;
  // The pace so far scales the rest: 20 units at 1 s, 10 done in 15 s, leave 10 * (15 / 10) = 15
  // s.
  if (predicted_done > 0.0) return predicted_left * (state.elapsed / predicted_done);
  return static_cast<double>(due - done) * state.elapsed / static_cast<double>(done);
}

std::size_t progress_format(const ProgressState& state, char* text, std::size_t width) {
  char elapsed[24];
  format_duration(state.elapsed, elapsed, sizeof elapsed);
  char count[48];
  std::int64_t due = progress_due(state);
  std::int64_t shown_count = state.done + state.under_way;
  if (due > 0) {
    std::snprintf(count, sizeof count, "%lld/%lld", static_cast<long long>(shown_count), static_cast<long long>(due));
  } else {
    std::snprintf(count, sizeof count, "%lld", static_cast<long long>(shown_count));
  }
  char left[40] = "";
  double seconds_left = progress_seconds_left(state);
  if (seconds_left >= 0.0) {
    char duration[24];
    format_duration(seconds_left, duration, sizeof duration);
    std::snprintf(left, sizeof left, "  about %s left", duration);
  }
  char line[256];
  int length =
      std::snprintf(line, sizeof line, "%s  %s %s  %s elapsed%s", state.name, count, state.unit, elapsed, left);
  // snprintf returns the untruncated length, hence the cap to the buffer. `width` leaves out the
  // terminator, so `text` needs width + 1 bytes.
  std::size_t shown = length < 0 ? 0 : static_cast<std::size_t>(length);
  if (shown >= sizeof line) shown = sizeof line - 1;
  if (shown > width) shown = width;
  for (std::size_t i = 0; i < shown; ++i) text[i] = line[i];
  text[shown] = '\0';
  return shown;
}
