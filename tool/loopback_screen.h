// The loopback test's statistics screen, drawn again every cycle from the figures the
// test keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "link/firmware_query.h"
#include "tool/loopback_stats.h"
#include "tool/text_builder.h"

// What the screen shows.
struct LoopbackFigures {
  char target[VERSION_FIELD_WIDTH + 1];  // the processor named in the version record
  double running_time;
  LoopDirection out;
  LoopDirection in;
  std::uint64_t total_sent;
  std::uint64_t total_received;
  std::uint32_t error_count;
  char cLastErrorTime[16];
  char cLastErrorInfo[50];
  std::uint32_t cycle_count;
};

// `field` in a colour, the console's normal colour after it.
void add_coloured(TextBuilder& text, unsigned colour, const char* field);

// From `origin`: the device, the running time and totals, the error count and the
// statistics table's heading.
void draw_loopback_heading(TextBuilder& text, const LoopbackFigures& figures, Coord origin,
                           std::uint32_t cycle_size);

// The row of one direction (`out`: host to device), after each of its transfers.
void add_direction_row(TextBuilder& text, bool out, const LoopDirection& direction, std::uint32_t cycle_count);

// When each direction's maximum and minimum were seen.
void add_timestamps(TextBuilder& text, const LoopbackFigures& figures);
