/*
 * Turns run events into JSON text and hands each to the feed writer with the time it was told.
 * event_feed_start opens the destination named by a setting and adds the listener; from then on
 * on_event has body_of build the members for the event's kind in one reused buffer. The bodies
 * hold no time and no outer braces. Once the writer has refused an event and is no longer running,
 * nothing more is formatted. event_feed_finish removes the listener before it finishes the writer.
 */
#include "feed/event_feed.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "events/run_events.h"
#include "events/run_identity.h"
#include "feed/feed_writer.h"
#include "feed/json_text.h"
#include "platform/feed_io.h"
#include "platform/settings.h"

namespace {

// The longest a process's end waits for a reader to take the last events.
constexpr double FINISH_SECONDS = 2.0;

// The writer's drop count as the run began; run_end tells the difference, so 7 at the start and 10
// at the end give 3.
std::uint64_t dropped_at_run_begin = 0;

// `"key":` after a comma.
void key(std::string& out, const char* name) {
  // The comma is always written, so a key needs a member before it. The first key of the body and
  // those of nested objects are therefore written by hand.
  out += ",\"";
  out += name;
  out += "\":";
}

void text_field(std::string& out, const char* name, const char* value) {
  key(out, name);
  json_append_text(out, value);
}

void integer_field(std::string& out, const char* name, std::int64_t value) {
  key(out, name);
  json_append_integer(out, value);
}

void number_field(std::string& out, const char* name, double value) {
  key(out, name);
  json_append_number(out, value);
}

// Must come first in a body, as the one member without a comma before it. A null run leaves the
// run's id out, as for session and bench, which belong to no run.
void begin(std::string& out, const char* event, const RunFacts* run) {
  out += "\"event\":\"";
  out += event;
  out += '"';
  if (run != nullptr) text_field(out, "run", run->id);
}

void bench_body(std::string& out, const BenchEvent& bench) {
  begin(out, "bench", nullptr);
  // Only the facts this event tells are written; a missing key means "not told here", not that the
  // fact is unknown.
  if (bench.instrument >= 0) integer_field(out, "instrument", bench.instrument);
  if (bench.firmware != nullptr) {
    key(out, "firmware");
    for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
      // The first field opens the object and the later ones are parted by commas, so the names and
      // texts must keep the same order.
      out += i == 0 ? "{" : ",";
      json_append_text(out, FIRMWARE_FIELD_NAMES[i]);
      out += ':';
      json_append_text(out, bench.firmware[i]);
    }
    out += '}';
  }
  if (bench.meter != nullptr) text_field(out, "meter", bench.meter);
}

void run_begin_body(std::string& out, const RunFacts& run) {
  begin(out, "run_begin", &run);
  text_field(out, "kind", run.kind);
  integer_field(out, "selector", run.selector);
  text_field(out, "unit", run.unit);
  text_field(out, "station", run.station);
  text_field(out, "operator", run.operator_name);
  text_field(out, "started", run.started);
  text_field(out, "software", software_version());
  // What judges and runs it, as the record keeps it.
  key(out, "limit_set");
  out += "{\"name\":";
  // These come from the bench facts and not from the event, so the program must have told them
  // before the run begins to have them here.
  json_append_text(out, events_limit_set_name());
  out += ",\"sha256\":";
  json_append_text(out, events_limit_set_sha256());
  out += "}";
  key(out, "plan");
  out += "{\"name\":";
  json_append_text(out, events_plan_name());
  out += ",\"sha256\":";
  json_append_text(out, events_plan_sha256());
  out += "}";
  text_field(out, "decision_rule", events_decision_rule());
  MeterAssetFacts asset = events_meter_asset();
  key(out, "meter_asset");
  out += "{\"id\":";
  json_append_text(out, asset.id);
  out += ",\"model\":";
  json_append_text(out, asset.model);
  out += ",\"calibrated\":";
  json_append_text(out, asset.calibrated);
  out += ",\"due\":";
  json_append_text(out, asset.due);
  // Either text also closes the meter_asset object.
  out += events_meter_overdue(run.started) ? ",\"overdue\":true}" : ",\"overdue\":false}";
}

void line_body(std::string& out, const LineEvent& line, const RunFacts& run) {
  begin(out, "line", &run);
  text_field(out, "group", run.group);
  text_field(out, "name", line.name);
  integer_field(out, "ordinal", line.ordinal);
  integer_field(out, "position", line.position);
  number_field(out, "value", line.value);
  number_field(out, "low", line.low);
  number_field(out, "high", line.high);
  text_field(out, "unit", line.unit);
  out += line.passed ? ",\"passed\":true" : ",\"passed\":false";
  // The uncertainty defaults to NaN, which JSON has no number for, so it is written only with a
  // decision.
  if (*line.decision != '\0') {
    number_field(out, "uncertainty", line.uncertainty);
    text_field(out, "decision", line.decision);
  }
}

void sweep_body(std::string& out, const SweepEvent& sweep, const RunFacts& run) {
  begin(out, "sweep_begin", &run);
  text_field(out, "group", run.group);
  // The rows carry this same index, which ties them to their columns.
  integer_field(out, "sweep", sweep.index);
  text_field(out, "name", sweep.name);
  key(out, "columns");
  out += '[';
  for (int c = 0; c < sweep.column_count; ++c) {
    out += c == 0 ? "{\"name\":" : ",{\"name\":";
    json_append_text(out, sweep.columns[c].name);
    out += ",\"unit\":";
    json_append_text(out, sweep.columns[c].unit);
    out += '}';
  }
  out += ']';
}

void row_body(std::string& out, const RowEvent& row, const RunFacts& run) {
  begin(out, "sweep_row", &run);
  integer_field(out, "sweep", row.sweep);
  key(out, "values");
  out += '[';
  for (int i = 0; i < row.count; ++i) {
    if (i > 0) out += ',';
    // Values stand in column order without names; a reader takes the names and units from
    // sweep_begin.
    json_append_number(out, row.values[i]);
  }
  out += ']';
}

void run_end_body(std::string& out, const EndEvent& end, const RunFacts& run) {
  begin(out, "run_end", &run);
  text_field(out, "verdict", run_verdict_text(end.verdict));
  integer_field(out, "lines", end.lines);
  integer_field(out, "passed", end.passed);
  integer_field(out, "failed", end.failed);
  integer_field(out, "readings", end.readings);
  integer_field(out, "failed_readings", end.failed_readings);
  text_field(out, "ended", run.ended);
  // Shows what listeners called before this one have filled in. If the one that takes the record
  // were added after the feed, this would read "off".
  text_field(out, "record", record_place_text(end.record));
  integer_field(out, "signal", end.stop_signal);
  // Taken while this body is being built, so a drop of the run_end event itself is not in the
  // count.
  integer_field(out, "dropped", static_cast<std::int64_t>(feed_writer_dropped() - dropped_at_run_begin));
}

// The event's line body; false for the events the feed does not carry.
bool body_of(std::string& out, const RunEvent& event, const RunFacts& run, bool active) {
  switch (event.kind) {
    case RunEventKind::session:
      begin(out, "session", nullptr);
      text_field(out, "program", event.session.program);
      text_field(out, "software", event.session.software);
      return true;
    case RunEventKind::bench:
      bench_body(out, event.bench);
      return true;
    case RunEventKind::run_begin:
      // Noted before run_begin is handed over, so losing that event counts towards this run too.
      dropped_at_run_begin = feed_writer_dropped();
      run_begin_body(out, run);
      return true;
    case RunEventKind::group_begin:
    case RunEventKind::group_end:
      // Groups and readings are also told outside runs, where there is no run id to file them
      // under. Returning before begin leaves the buffer empty.
      if (!active) return false;
      begin(out, event.kind == RunEventKind::group_begin ? "group_begin" : "group_end", &run);
      text_field(out, "group", run.group);
      if (event.kind == RunEventKind::group_begin) text_field(out, "title", event.group.title);
      integer_field(out, "due", event.group.due);
      if (event.kind == RunEventKind::group_end) integer_field(out, "readings", event.group.readings);
      return true;
    case RunEventKind::reading:
      if (!active) return false;
      begin(out, "reading", &run);
      text_field(out, "group", run.group);
      integer_field(out, "index", event.reading.index);
      // The due count comes from the run's facts, as the reading event does not carry it; with the
      // index it gives the progress within the group.
      integer_field(out, "due", run.group_due);
      number_field(out, "value", event.reading.value);
      out += event.reading.failed ? ",\"failed\":true" : ",\"failed\":false";
      return true;
    case RunEventKind::line:
      line_body(out, event.line, run);
      return true;
    case RunEventKind::sweep_begin:
      sweep_body(out, event.sweep, run);
      return true;
    case RunEventKind::sweep_row:
      row_body(out, event.row, run);
      return true;
    case RunEventKind::run_end:
      run_end_body(out, event.end, run);
      return true;
    // The start of a reading and the three wait events end here.
    default:
      return false;
  }
}

bool stopped = false;  // the writer stopped on an error: nothing more is formatted

void on_event(RunEvent& event, const RunFacts& run) {
  if (stopped) return;
  static std::string body;  // one event at a time: the buffer keeps its size
  body.clear();
  // The run is still active while its end is told. The clock is read only for the
  // events the feed carries, not for each tick of a wait.
  if (!body_of(body, event, run, events_run_active())) return;
  std::int64_t micros = utc_now_micros();
  // Marks the events that frame the stream: the session and each run's beginning and end.
  bool keep = event.kind == RunEventKind::run_begin || event.kind == RunEventKind::run_end ||
              event.kind == RunEventKind::session;
  // A refusal alone does not end the feed: while the writer still runs, only this event is lost
  // and the next is tried.
  if (!feed_writer_hand(micros, body, keep) && !feed_writer_running()) stopped = true;
}

// The bus knows a listener by its address, so adding and removing must both use this one object.
const RunListener FEED = {"feed", on_event};

}  // namespace

void event_feed_start() {
  const char* where = std::getenv(EVENTS_VARIABLE);
  // Unset or empty means no feed, and without the listener on_event is not called at all.
  if (where == nullptr || *where == '\0') return;
  std::string error;
  int fd = plat_feed_open(where, &error);
  // A destination that cannot be opened costs only the feed: the message goes to stderr and the
  // program carries on.
  if (fd < 0) {
    std::fprintf(stderr, "benchsource: events: cannot open %s (%s); no events are written\n", where,
                 error.c_str());
    return;
  }
  // Started before the listener is added, so that no event reaches a writer that has not begun.
  feed_writer_start(fd, where);
  events_listen(&FEED);
}

void event_feed_finish() {
  // Removed first, so that nothing new is handed over while the writer finishes.
  events_unlisten(&FEED);
  feed_writer_finish(FINISH_SECONDS);
}
