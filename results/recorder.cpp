/*
 * Assembles one run at a time in a process-wide record as its events arrive: the begin event
 * resets it and fills in the identity, lines and sweeps are appended, and the end event completes
 * it and moves it to the sink. Rows go to the sweep begun last, and a line refers to that same
 * sweep by its index.
 */
#include "results/recorder.h"

#include <string>
#include <utility>

#include "events/run_identity.h"
#include "results/run_record.h"

namespace {

struct Recorder {
  RunSink sink = nullptr;
  RunRecord run;
};

Recorder recorder;

void begin(const RunFacts& facts) {
  RunRecord& run = recorder.run;
  // Starting from an empty record drops the lines and sweeps of a run that never reached its end
  // event.
  run = RunRecord{};
  run.id = facts.id;
  run.started = facts.started;
  run.station = facts.station;
  run.operator_name = facts.operator_name;
  run.unit = facts.unit;
  run.instrument = events_instrument();
  run.software = software_version();
  run.kind = facts.kind;
  run.selector = facts.selector;
  run.limit_set = events_limit_set_name();
  run.limit_set_sha256 = events_limit_set_sha256();
  run.plan = events_plan_name();
  run.plan_sha256 = events_plan_sha256();
  MeterAssetFacts asset = events_meter_asset();
  run.meter_asset = asset.id;
  run.meter_asset_model = asset.model;
  run.meter_calibrated = asset.calibrated;
  run.meter_due = asset.due;
  run.meter_overdue = events_meter_overdue(facts.started);
  run.decision_rule = events_decision_rule();
}

void add_line(const LineEvent& event, const RunFacts& facts) {
  ResultLine& line = recorder.run.lines.emplace_back();
  line.position = event.position;
  line.occurrence = event.ordinal;
  line.group = facts.group;
  line.name = event.name;
  line.value = event.value;
  line.low = event.low;
  line.high = event.high;
  line.unit = event.unit;
  line.passed = event.passed;
  // The index of the latest sweep: -1 before any has begun, 1 after two.
  line.sweep = static_cast<int>(recorder.run.sweeps.size()) - 1;
  line.uncertainty = event.uncertainty;
  line.decision = event.decision;
}

void add_sweep(const SweepEvent& event, const RunFacts& facts) {
  RecordedSweep& sweep = recorder.run.sweeps.emplace_back();
  sweep.group = facts.group;
  sweep.name = event.name;
  for (int c = 0; c < event.column_count; ++c) {
    sweep.columns.emplace_back(event.columns[c].name);
    sweep.units.emplace_back(event.columns[c].unit);
  }
}

void add_row(const RowEvent& event) {
  if (recorder.run.sweeps.empty()) return;
  RecordedSweep& sweep = recorder.run.sweeps.back();
  // Only full rows are kept, because RecordedSweep finds a row by multiplying by the column count:
  // two values in a three-column sweep would shift every row after them.
  if (event.count <= 0 || static_cast<std::size_t>(event.count) != sweep.columns.size()) return;
  sweep.values.insert(sweep.values.end(), event.values, event.values + event.count);
}

void finish(EndEvent& event, const RunFacts& facts) {
  RunRecord& run = recorder.run;
  run.ended = facts.ended;
  // The meter is often first opened inside the run, so its reply is taken at the end.
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) run.firmware[i] = events_firmware(static_cast<int>(i));
  run.meter = events_meter();
  run.verdict = run_verdict_text(event.verdict);
  run.failed_readings = event.failed_readings;
  // The sink receives the record by move, and the place it returns is written back into the event.
  event.record = recorder.sink(std::move(run));
  // A moved-from record holds unspecified contents, so an empty one replaces it.
  run = RunRecord{};
}

void on_event(RunEvent& event, const RunFacts& facts) {
  switch (event.kind) {
    case RunEventKind::run_begin:
      begin(facts);
      break;
    case RunEventKind::line:
      add_line(event.line, facts);
      break;
    case RunEventKind::sweep_begin:
      add_sweep(event.sweep, facts);
      break;
    case RunEventKind::sweep_row:
      add_row(event.row);
      break;
    case RunEventKind::run_end:
      finish(event.end, facts);
      break;
    default:
      break;
  }
}

const RunListener RECORDER = {"recorder", on_event};

}  // namespace

void results_attach_sink(RunSink sink) {
  // The sink is stored before listening starts, since finish calls it at the run's end.
  recorder.sink = sink;
  if (sink != nullptr) {
    events_listen(&RECORDER);
  } else {
    events_unlisten(&RECORDER);
  }
}
