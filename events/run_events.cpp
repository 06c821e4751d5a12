// The run events' one publisher: the state of the run under way, and each event handed
// to every listener in turn.
#include "events/run_events.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "events/run_identity.h"
#include "platform/host_identity.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"

namespace {

// The table has a fixed size: once eight listeners are in it, events_listen adds no more.
constexpr int MAX_LISTENERS = 8;

// What the process learned of its bench: kept for every later run.
struct Bench {
  // Stays -1 until an instrument is learned, the same value a BenchEvent uses for "not told here".
  int instrument = -1;
  std::array<std::string, FIRMWARE_FIELD_COUNT> firmware;
  std::string meter;
  std::string limit_set, limit_set_sha256, plan, plan_sha256;
  std::string asset, asset_model, asset_calibrated, asset_due;
  std::string decision_rule;
};

// Cleared as a whole by assigning Run{} when a run begins and after it ends, so a new field needs
// an initialiser that is right for a fresh run.
struct Run {
  bool active = false;
  int depth = 0;  // runs begun inside the active one, folded into it
  bool failed = false;
  bool incomplete = false;
  std::string id, kind, unit, station, operator_name, started, ended, group;
  int selector = 0;
  std::vector<std::string> line_names;  // for each line's ordinal
  int passed = 0;
  int sweeps = 0;
  std::int64_t readings = 0;
  std::int64_t failed_readings = 0;
  std::int64_t group_due = 0;
  std::int64_t group_readings = 0;
  int group_depth = 0;
  bool holds_stop = false;  // the stop signals are held while the run is under way
};

// The first listener_count entries of listeners are in use, without gaps and in the order of
// adding, which is the order of calling.
struct Bus {
  const RunListener* listeners[MAX_LISTENERS] = {};
  int listener_count = 0;
  Bench bench;
  Run run;
  RunStopHandler stop_handler = nullptr;
};

Bus bus;

// A variable that is set but empty counts as unset and gives the fallback.
std::string setting_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The texts are borrowed from bus.run, not copied. They go stale when the run is cleared or a
// field is assigned again, so a listener must copy what it keeps.
RunFacts facts() {
  const Run& r = bus.run;
  return RunFacts{r.id.c_str(),      r.kind.c_str(),    r.selector,  r.unit.c_str(),
                  r.station.c_str(), r.operator_name.c_str(), r.started.c_str(), r.ended.c_str(),
                  r.group.c_str(),   r.group_due,       r.group_readings};
}

void publish(RunEvent& event) {
  if (bus.listener_count == 0) return;
  RunFacts run = facts();
  for (int i = 0; i < bus.listener_count; ++i) bus.listeners[i]->on_event(event, run);
}

// The braces zero the whole event, so the parts its kind does not name hold null pointers and
// zeros.
RunEvent event_of(RunEventKind kind) {
  RunEvent event{};
  event.kind = kind;
  return event;
}

void publish_kind(RunEventKind kind) {
  RunEvent event = event_of(kind);
  publish(event);
}

// Incomplete outranks a failure. Otherwise one line not passed is enough to fail: 11 passed of 12
// lines gives fail. A run with no lines passes unless events_run_failed was called.
RunVerdict verdict_now() {
  const Run& r = bus.run;
  if (r.incomplete) return RunVerdict::incomplete;
  bool failed = r.failed || r.passed < static_cast<int>(r.line_names.size());
  return failed ? RunVerdict::fail : RunVerdict::pass;
}

// Ends the run; true when it held the stop signals (its caller lets go of them).
bool end_run(RunVerdict verdict, int stop_signal) {
  Run& r = bus.run;
  // Set before publish, because facts() reads the end time from the run.
  r.ended = utc_now_millis();
  RunEvent event = event_of(RunEventKind::run_end);
  int lines = static_cast<int>(r.line_names.size());
  event.end = EndEvent{verdict, lines, r.passed, lines - r.passed, r.readings, r.failed_readings, stop_signal,
                       RecordPlace::off};
  // The run is cleared only after this, so listeners still find it active and its texts valid. The
  // record place starts as off and is left for a listener to fill.
  publish(event);
  // Read before the next line clears it.
  bool held = r.holds_stop;
  r = Run{};
  return held;
}

}  // namespace

const char* run_verdict_text(RunVerdict verdict) {
  switch (verdict) {
    case RunVerdict::pass:
      return "pass";
    case RunVerdict::fail:
      return "fail";
    case RunVerdict::incomplete:
      return "incomplete";
    case RunVerdict::aborted:
      return "aborted";
  }
  // Reached only by a value outside the enumerators; it reads as a failure, not a pass.
  return "fail";
}

const char* record_place_text(RecordPlace place) {
  switch (place) {
    case RecordPlace::off:
      return "off";
    case RecordPlace::store:
      return "store";
    case RecordPlace::spool:
      return "spool";
    case RecordPlace::lost:
      return "lost";
  }
  return "off";
}

// Only the pointer is kept, so the listener must outlive its place in the table.
void events_listen(const RunListener* listener) {
  for (int i = 0; i < bus.listener_count; ++i) {
    if (bus.listeners[i] == listener) return;
  }
  if (bus.listener_count < MAX_LISTENERS) bus.listeners[bus.listener_count++] = listener;
}

// Packs the remaining listeners towards the front in one pass and keeps their order. A listener
// that is not in the table changes nothing.
void events_unlisten(const RunListener* listener) {
  int kept = 0;
  for (int i = 0; i < bus.listener_count; ++i) {
    if (bus.listeners[i] != listener) bus.listeners[kept++] = bus.listeners[i];
  }
  bus.listener_count = kept;
}

void events_session(const char* program) {
  RunEvent event = event_of(RunEventKind::session);
  event.session = SessionEvent{software_version(), program};
  publish(event);
}

void events_bench_instrument(int id) {
  bus.bench.instrument = id;
  RunEvent event = event_of(RunEventKind::bench);
  event.bench = BenchEvent{id, nullptr, nullptr};
  publish(event);
}

// The record must hold at least FIRMWARE_FIELD_COUNT times field_width bytes: with a width of 16,
// the field at index 2 starts at byte 32. The texts are copied into the bench first, so the event
// points at storage that outlasts the caller's record.
void events_bench_firmware(const std::uint8_t* record, std::size_t field_width) {
  const char* texts[FIRMWARE_FIELD_COUNT];
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
    const char* field = reinterpret_cast<const char*>(record + i * field_width);
    bus.bench.firmware[i].assign(field, strnlen(field, field_width));  // a full field has no terminator
    texts[i] = bus.bench.firmware[i].c_str();
  }
  RunEvent event = event_of(RunEventKind::bench);
  event.bench = BenchEvent{-1, texts, nullptr};
  publish(event);
}

void events_bench_meter(const char* identification) {
  // The stored text starts empty, so an empty identification is not told before a first one is
  // known.
  if (bus.bench.meter == identification) return;  // told once until it changes
  bus.bench.meter = identification;
  RunEvent event = event_of(RunEventKind::bench);
  event.bench = BenchEvent{-1, nullptr, bus.bench.meter.c_str()};
  publish(event);
}

int events_instrument() { return bus.bench.instrument; }

// An index out of range gives the same empty text as a field not yet learned.
const char* events_firmware(int field) {
  return field >= 0 && field < static_cast<int>(FIRMWARE_FIELD_COUNT) ? bus.bench.firmware[field].c_str() : "";
}

const char* events_meter() { return bus.bench.meter.c_str(); }

void events_limit_set(const char* name, const char* sha256) {
  bus.bench.limit_set = name;
  bus.bench.limit_set_sha256 = sha256;
}

void events_plan(const char* name, const char* sha256) {
  bus.bench.plan = name;
  bus.bench.plan_sha256 = sha256;
}

const char* events_limit_set_name() { return bus.bench.limit_set.c_str(); }
const char* events_limit_set_sha256() { return bus.bench.limit_set_sha256.c_str(); }
const char* events_plan_name() { return bus.bench.plan.c_str(); }
const char* events_plan_sha256() { return bus.bench.plan_sha256.c_str(); }

void events_decision_rule(const char* rule) { bus.bench.decision_rule = rule; }
const char* events_decision_rule() { return bus.bench.decision_rule.c_str(); }

void events_meter_asset(const char* id, const char* model, const char* calibrated, const char* due) {
  bus.bench.asset = id;
  bus.bench.asset_model = model;
  bus.bench.asset_calibrated = calibrated;
  bus.bench.asset_due = due;
}

MeterAssetFacts events_meter_asset() {
  const Bench& b = bus.bench;
  return {b.asset.c_str(), b.asset_model.c_str(), b.asset_calibrated.c_str(), b.asset_due.c_str()};
}

// With a due date of 2026-01-31, a run started on that day is not overdue and one started on
// 2026-02-01 is. Without a due date the answer is no.
bool events_meter_overdue(const char* started) {
  // Dates as YYYY-MM-DD compare as their texts; the run's date is its start's first ten.
  const std::string& due = bus.bench.asset_due;
  return !due.empty() && std::string(started).substr(0, 10) > due;
}

void events_run_begin(const char* kind, int selector) {
  Run& r = bus.run;
  if (r.active) {
    // The inner run's kind and selector are dropped; only the depth remembers it, so that its
    // events_run_end does not end the outer run.
    ++r.depth;
    return;
  }
  // Also clears what readings, groups or failure flags told outside a run have left behind.
  r = Run{};
  r.active = true;
  r.id = random_uuid();
  r.kind = kind;
  r.selector = selector;
  r.started = utc_now_millis();
  r.station = setting_or(STATION_VARIABLE, plat_host_name());
  r.operator_name = setting_or(OPERATOR_VARIABLE, plat_login_name());
  r.unit = setting_or(UNIT_VARIABLE, "");
  // Until a first group begins, what the run tells is filed under its kind.
  r.group = kind;
  // Signals are held only when a handler is there to take them, and the choice is remembered so
  // that the end releases just what the beginning held.
  r.holds_stop = bus.stop_handler != nullptr;
  if (r.holds_stop) plat_stop_signals_hold();
  publish_kind(RunEventKind::run_begin);
}

void events_run_failed() { bus.run.failed = true; }

void events_run_incomplete() { bus.run.incomplete = true; }

bool events_run_active() { return bus.run.active; }

// Each call undoes one events_run_begin, and only the outermost ends the run. With none active it
// does nothing, which makes it harmless after events_run_conclude.
void events_run_end() {
  Run& r = bus.run;
  if (!r.active) return;
  if (r.depth > 0) {
    --r.depth;
    return;
  }
  // The order matters: the verdict is worked out before end_run clears the run, a pending stop is
  // handed over once the run_end event has been told, and the hold is let go last.
  int pending = plat_stop_signal();
  bool held = end_run(verdict_now(), 0);
  // A stop that came after the last reading: the run is whole, and the process stops now.
  if (held && pending != 0) bus.stop_handler(pending);
  if (held) plat_stop_signals_release();  // its record, on its way to the store, may hold them on
}

void events_run_conclude() {
  // The depth test keeps a folded run from using up its own events_run_end here: that later call
  // would then lower the depth a second time.
  if (bus.run.active && bus.run.depth == 0) events_run_end();
}

// Ends the run at whatever depth it is. The result of end_run is not used, so a hold on the stop
// signals is not released here.
void events_run_abort(int signal_number) {
  if (bus.run.active) end_run(RunVerdict::aborted, signal_number);  // the stop handler then ends the process
}

void events_group_begin(const char* name, const char* title, const ReadingBlock* blocks, int block_count) {
  Run& r = bus.run;
  // Inner groups only raise the depth; their title and blocks are not told, and their readings
  // count towards the outer group.
  if (r.group_depth++ > 0) return;  // a group begun inside one is part of it
  r.group = name;
  r.group_due = 0;
  r.group_readings = 0;
  // Blocks of 10 and 5 readings make 15 due.
  for (int i = 0; i < block_count; ++i) r.group_due += blocks[i].count;
  RunEvent event = event_of(RunEventKind::group_begin);
  event.group = GroupEvent{title, blocks, block_count, r.group_due, 0};
  publish(event);
}

void events_group_end() {
  Run& r = bus.run;
  // An end without a beginning is ignored. That covers a run concluded inside a group, since
  // clearing the run also set the depth to 0.
  if (r.group_depth == 0 || --r.group_depth > 0) return;
  RunEvent event = event_of(RunEventKind::group_end);
  // The title is not kept from the beginning, so the title field carries the group's name here.
  event.group = GroupEvent{r.group.c_str(), nullptr, 0, r.group_due, r.group_readings};
  publish(event);
}

void events_reading_start() {
  // Checked first, so that a reading is not announced when the handler ends the process instead.
  events_check_stop();
  publish_kind(RunEventKind::reading_start);
}

void events_reading(double value, bool failed) {
  Run& r = bus.run;
  RunEvent event = event_of(RunEventKind::reading);
  // The index is taken before the count goes up, while the facts are taken after: the group's
  // third reading has index 2 and group_readings 3. Outside a run the counts stand still.
  event.reading = ReadingEvent{r.group_readings, value, failed};
  if (r.active) {
    ++r.group_readings;
    // A failed reading counts here as well, so failed_readings is a part of readings and not an
    // addition to it.
    ++r.readings;
    if (failed) {
      ++r.failed_readings;
      r.incomplete = true;
    }
  }
  publish(event);
}

void events_wait_begin() { publish_kind(RunEventKind::wait_begin); }

void events_wait_tick() {
  events_check_stop();
  publish_kind(RunEventKind::wait_tick);
}

void events_wait_end() { publish_kind(RunEventKind::wait_end); }

void events_line(const char* name, const char* unit, double value, double low, double high, bool passed,
                 double uncertainty, const char* decision) {
  Run& r = bus.run;
  if (!r.active) return;
  int ordinal = 1;
  // Compares the text of the names: after lines A, B, A, another A gets ordinal 3 and position 4.
  for (const std::string& earlier : r.line_names) ordinal += earlier == name ? 1 : 0;
  r.line_names.emplace_back(name);
  r.passed += passed ? 1 : 0;
  RunEvent event = event_of(RunEventKind::line);
  event.line = LineEvent{name,   ordinal, static_cast<int>(r.line_names.size()), value, low, high, unit, passed,
                         uncertainty, decision};
  publish(event);
}

void events_sweep_begin(const char* name, const SweepColumn* columns, int column_count) {
  Run& r = bus.run;
  if (!r.active) return;
  RunEvent event = event_of(RunEventKind::sweep_begin);
  // The event takes the count before it goes up, so the first sweep is 0.
  event.sweep = SweepEvent{r.sweeps++, name, columns, column_count};
  publish(event);
}

void events_sweep_row(const double* values, int count) {
  Run& r = bus.run;
  // Rows belong to the sweep begun last, hence sweeps - 1 below; a row before any sweep is
  // dropped.
  if (!r.active || r.sweeps == 0) return;
  RunEvent event = event_of(RunEventKind::sweep_row);
  event.row = RowEvent{r.sweeps - 1, values, count};
  publish(event);
}

void events_on_stop(RunStopHandler handler) { bus.stop_handler = handler; }

void events_check_stop() {
  int signal_number = plat_stop_signal();
  // Without a run or a handler a pending signal is left as it is.
  if (signal_number == 0 || !bus.run.active || bus.stop_handler == nullptr) return;
  bus.stop_handler(signal_number);
}
