// The progress line's text and its estimate of the time left, apart from the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "progress/progress.h"

// Where a task stands.
struct ProgressState {
  const char* name;
  const char* unit;
  const ProgressBlock* blocks;
  int block_count;
  std::int64_t done;
  std::int64_t under_way;  // being done now: counted in the line, not yet in the estimate
  double elapsed;          // seconds since the task began
};

// The units the task is due to do in all; 0 when unknown.
std::int64_t progress_due(const ProgressState& state);

// Seconds left, or a negative value when there is nothing to go by. From the blocks'
// predictions until a few units are done; then the prediction of what is left scaled
// by how the time taken compares with the prediction of what is done (without
// predictions: the measured rate alone).
double progress_seconds_left(const ProgressState& state);

// "NAME  K/N UNIT  M:SS elapsed  about M:SS left", K counting the units under way, cut
// to `width` characters; returns its length.
std::size_t progress_format(const ProgressState& state, char* text, std::size_t width);
