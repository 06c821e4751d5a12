// The run events: one vocabulary for everything a functional run, a calibration or the
// warm-up test tells as it happens. The code that learns a thing publishes it once; the
// listeners (the recorder, the progress line, the JSON feed, a program's own) each take
// what they need. Plain functions over process-wide state, one thread: the run's.
//
// This folder sits just above platform/, so that the meter's readings can be told where
// they are taken (dmm_read); it includes nothing of its listeners.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "events/firmware_fields.h"

// `count` readings, each predicted to take `seconds_each` (0: no prediction).
struct ReadingBlock {
  std::int64_t count;
  double seconds_each;
};

struct SweepColumn {
  const char* name;
  const char* unit;  // "" when it has none
};

enum class RunEventKind {
  session,        // the process's software version
  bench,          // a fact of the bench as it is learned
  run_begin,
  group_begin,
  reading_start,  // a reading is under way (the progress line shows it)
  reading,
  line,           // one judged result line
  sweep_begin,
  sweep_row,
  group_end,
  wait_begin,     // a quiet wait between readings (the warm-up test's steps)
  wait_tick,
  wait_end,
  run_end,
};

// The run's verdicts, worst last.
enum class RunVerdict { pass, fail, incomplete, aborted };
const char* run_verdict_text(RunVerdict verdict);

// Where a finished run's record went.
enum class [[nodiscard]] RecordPlace { off, store, spool, lost };
const char* record_place_text(RecordPlace place);

// What the process knows of its run; valid while the run is active.
struct RunFacts {
  const char* id;        // a random (version 4) UUID
  const char* kind;      // basic, output, warmup, calibration
  int selector;
  const char* unit;
  const char* station;
  const char* operator_name;
  const char* started;   // UTC, ISO 8601 with milliseconds
  const char* ended;     // the same at the run's end, "" before
  const char* group;     // the group under way ("" before the first)
  std::int64_t group_due;      // readings the group's plan is due to take (0: unknown)
  std::int64_t group_readings; // readings taken in the group so far
};

struct SessionEvent {
  const char* software;
  const char* program;
};
struct BenchEvent {
  int instrument;                // -1 when this event does not tell it
  const char* const* firmware;   // the five firmware texts in the record's order, or nullptr
  const char* meter;             // nullptr when this event does not tell it
};
struct GroupEvent {
  const char* title;  // the words a person is shown for it ("output voltage tests")
  const ReadingBlock* blocks;
  int block_count;
  std::int64_t due;       // the blocks' readings added up
  std::int64_t readings;  // at its end: the readings it took
};
struct ReadingEvent {
  std::int64_t index;  // from 0 within the group
  double value;
  bool failed;  // no reading came: no reply in time, not a finite number, the meter gone
};
struct LineEvent {
  const char* name;  // as printed
  int ordinal;       // among the run's lines of this name, from 1
  int position;      // among the run's lines, from 1
  double value;
  double low;
  double high;
  const char* unit;
  bool passed;
  double uncertainty;    // the expanded uncertainty (k=2) the line was decided with; NaN: none
  const char* decision;  // pass, fail or indeterminate; "" when the line has no uncertainty
};
struct SweepEvent {
  int index;  // among the run's sweeps, from 0
  const char* name;
  const SweepColumn* columns;
  int column_count;
};
struct RowEvent {
  int sweep;
  const double* values;
  int count;
};
struct EndEvent {
  RunVerdict verdict;
  int lines;
  int passed;
  int failed;
  std::int64_t readings;
  std::int64_t failed_readings;  // of those, the ones that gave no reading
  int stop_signal;     // the signal that aborted the run, 0 otherwise
  RecordPlace record;  // filled by the listener that takes the record (the recorder)
};

// One event; only the part its kind names is filled.
struct RunEvent {
  RunEventKind kind;
  SessionEvent session;
  BenchEvent bench;
  GroupEvent group;
  ReadingEvent reading;
  LineEvent line;
  SweepEvent sweep;
  RowEvent row;
  EndEvent end;
};

// A listener: called for every event in the order they happen. Listeners are called in
// the order they were added; one added earlier may fill `end.record` for later ones.
struct RunListener {
  const char* name;
  void (*on_event)(RunEvent& event, const RunFacts& run);
};
// At most a handful per process; the same listener twice is added once.
void events_listen(const RunListener* listener);
void events_unlisten(const RunListener* listener);

// The bench's facts, kept for every later run and told as they are learned.
void events_session(const char* program);
void events_bench_instrument(int id);
void events_bench_firmware(const std::uint8_t* record, std::size_t field_width);  // five fields
void events_bench_meter(const char* identification);
// The instrument ID, the firmware texts and the meter identification learned so far.
int events_instrument();
const char* events_firmware(int field);
const char* events_meter();

// What the runs are judged by and run from, told by the program before its first run and
// kept for every later run's record: the limit set's name and the SHA-256 of its
// canonical form, and the plan's (empty when no plan file runs them).
void events_limit_set(const char* name, const char* sha256);
void events_plan(const char* name, const char* sha256);
const char* events_limit_set_name();
const char* events_limit_set_sha256();
const char* events_plan_name();
const char* events_plan_sha256();
// The decision rule of the lines decided with an uncertainty (simple, guarded).
void events_decision_rule(const char* rule);
const char* events_decision_rule();
// The meter's asset record (dates YYYY-MM-DD), when one was given: told like the above.
struct MeterAssetFacts {
  const char* id;  // "" when none was given
  const char* model;
  const char* calibrated;
  const char* due;
};
void events_meter_asset(const char* id, const char* model, const char* calibrated, const char* due);
MeterAssetFacts events_meter_asset();
// Whether a run started at `started` (ISO 8601, UTC) is past the asset's due date.
bool events_meter_overdue(const char* started);

// A run of `kind` with its selector; the unit, the station and the operator come from
// the settings. A run begun while one is active is folded into it.
void events_run_begin(const char* kind, int selector);
void events_run_failed();      // fails the run whatever its lines say
void events_run_incomplete();  // the run could not do its work (e.g. no voltmeter, a failed reading)
void events_run_end();
// The run's verdict is settled and about to be told: the run ends now (as at
// events_run_end, whose later call then does nothing), so that its record is handed on
// before the verdict is printed. A run folded into an outer one ends with the outer.
void events_run_conclude();
bool events_run_active();

// A group of the run (its name in the record, the words a person is shown) and the
// readings its plan is due to take. A group begun inside one is part of it.
void events_group_begin(const char* name, const char* title, const ReadingBlock* blocks, int block_count);
void events_group_end();

// One reading, told by the meter driver around each reading it takes (also outside runs).
// A failed one makes the active run incomplete: its lines were judged on no data.
void events_reading_start();
void events_reading(double value, bool failed = false);
// A quiet wait between readings; ticks let a listener redraw while it lasts.
void events_wait_begin();
void events_wait_tick();
void events_wait_end();

// One judged result line, as printed.
void events_line(const char* name, const char* unit, double value, double low, double high, bool passed,
                 double uncertainty = NAN, const char* decision = "");
// A sweep of points: its name and columns, then rows of column_count numbers.
void events_sweep_begin(const char* name, const SweepColumn* columns, int column_count);
void events_sweep_row(const double* values, int count);

// A stop asked for by a signal (SIGINT, SIGTERM; Ctrl-C, Ctrl-Break) while a run is
// active ends it at its next reading or wait: the program's stop handler is called with
// the signal's number and does not return. Outside runs the signals keep their defaults.
using RunStopHandler = void (*)(int signal_number);
void events_on_stop(RunStopHandler handler);
// Ends the active run as aborted by `signal_number` (the stop handler's first step).
void events_run_abort(int signal_number);
// Called at each reading and wait: hands a pending stop to the stop handler.
void events_check_stop();
