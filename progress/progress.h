// The progress line of a long run: one line on standard error, only when it is a
// terminal, saying what runs, how far it is and how long it is likely to take.
//
// The line shows only inside quiet stretches (a reading, a wait, a transfer: code that
// prints nothing) and is blanked when each ends, so that every line the program prints
// on standard output lands where it would without it. The text changes at most a few
// times a second. BENCHSOURCE_PROGRESS=off stops it.
//
// A run's readings reach it as run events (progress_listener.h); the tool's own long
// operations (a download) call it directly. Plain functions over process-wide state,
// with scope guards for the one-line hooks.
#pragma once

#include <cstdint>

#include "events/run_events.h"

// `count` units of work predicted to take `seconds_each` each (0: no prediction).
using ProgressBlock = ReadingBlock;

// Starts a task: its name, the blocks it is due to do in order and the unit it counts
// ("readings", "bytes"). No blocks: the count due is unknown and only the count done
// and the elapsed time show. A task begun while one runs is folded into the outer one.
void progress_begin(const char* name, const ProgressBlock* blocks, int block_count, const char* unit);
void progress_end();
// `count` units done.
void progress_advance(std::int64_t count);
// A quiet stretch begins, doing `under_way` more units (shown in the count, not yet
// done): the line may be drawn; it is blanked at its end.
void progress_quiet_begin(std::int64_t under_way = 0);
void progress_quiet_end();
// Inside a long quiet stretch: the line is redrawn when its text is due for a change.
void progress_tick();
// True when the line is drawn on this terminal at all.
bool progress_enabled();

class ProgressTask {
 public:
  ProgressTask(const char* name, const ProgressBlock* blocks, int block_count, const char* unit) {
    progress_begin(name, blocks, block_count, unit);
  }
  ~ProgressTask() { progress_end(); }
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;
};

class ProgressQuiet {
 public:
  ProgressQuiet() { progress_quiet_begin(); }
  ~ProgressQuiet() { progress_quiet_end(); }
  ProgressQuiet(const ProgressQuiet&) = delete;
  ProgressQuiet& operator=(const ProgressQuiet&) = delete;
};

// One reading: a quiet stretch with the reading under way, done at its end.
class ProgressReading {
 public:
  ProgressReading() { progress_quiet_begin(1); }
  ~ProgressReading() {
    progress_quiet_end();
    progress_advance(1);
  }
  ProgressReading(const ProgressReading&) = delete;
  ProgressReading& operator=(const ProgressReading&) = delete;
};
