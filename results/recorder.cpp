/*
 * Gathers one run at a time in a single process-wide record and hands it whole to the attached
 * sink. Beginning a run clears the record and fills in its identity; lines, sweeps and rows then
 * append to it, and ending the run settles the verdict and moves the record out. Heading text and
 * rows go to the sweep added last, so a sweep is begun first, then given its heading, then its
 * rows. What is known of the bench is kept apart from the record and outlives each run. The shared
 * state has no lock, so calls must not overlap.
 */
#include "results/recorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <utility>

#include "platform/host_identity.h"
#include "results/run_record.h"
#include "platform/settings.h"

#ifndef BENCHSOURCE_VERSION
#define BENCHSOURCE_VERSION "unknown"
#endif

namespace {

// What the process knows of its bench, and the run in progress.
struct Recorder {
  RunSink sink = nullptr;
  int instrument = -1;
  std::array<std::string, FIRMWARE_FIELD_COUNT> firmware;
  std::string meter;
  bool active = false;
  bool failed = false;
  bool incomplete = false;
  std::string group;
  RunRecord run;
  std::string heading;  // the current sweep's heading text until its first row
};

Recorder recorder;

// A variable set to an empty text counts as unset.
std::string setting_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string utc_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part below a second: 1700000000123 ms gives 123, printed as
  // ".123Z".
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc = *std::gmtime(&seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

std::string random_uuid() {
  std::random_device entropy;
  std::mt19937_64 generator((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  // Bits 12 to 15 of the high half print as the third group's first digit, so abcd becomes 4bcd.
  high = (high & ~0xF000ULL) | 0x4000ULL;                       // version 4
  // The top two bits become 10, so the fourth group begins with 8, 9, a or b.
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);             // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(high >> 32), static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF), static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

// The units of the columns the output voltage tests' CSV files and the warm-up test name.
std::string unit_of_column(const std::string& column) {
  if (column == "INPUT" || column == "OUTPUT" || column == "ACCURACY" || column == "LINEARITY") return "v";
  if (column == "MINUTES") return "min";
  if (column == "ERROR_MV") return "mv";
  return column == "PPMFSR" ? "ppm" : "";
}

// "INPUT,OUTPUT\n" gives two names. An empty name between commas is kept, but a trailing comma
// adds none.
std::vector<std::string> split_heading(const std::string& text) {
  std::vector<std::string> columns;
  std::string column;
  for (char c : text) {
    if (c == ',') {
      columns.push_back(column);
      column.clear();
    } else if (c != '\n' && c != '\r') {
      column += c;
    }
  }
  if (!column.empty()) columns.push_back(column);
  return columns;
}

// "Offset DAC POS Gain" names the sweep "Offset DAC POS".
std::string sweep_name_of(const char* gain_label) {
  std::string name = gain_label;
  const std::string suffix = " Gain";
  // The strict comparison leaves a label that is only " Gain" whole, so the name does not become
  // empty.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

// The reference points into the run's vector and holds only until another sweep is added.
RecordedSweep& new_sweep(std::string name) {
  RecordedSweep& sweep = recorder.run.sweeps.emplace_back();
  sweep.group = recorder.group;
  sweep.name = std::move(name);
  return sweep;
}

}  // namespace

void results_attach_sink(RunSink sink) { recorder.sink = sink; }

void results_note_instrument(int id) { recorder.instrument = id; }

// Field i starts at byte i * field_width, so the record must hold five full widths: with a width
// of 16, field 2 starts at byte 32.
void results_note_firmware(const std::uint8_t* record, std::size_t field_width) {
  for (std::size_t i = 0; i < FIRMWARE_FIELD_COUNT; ++i) {
    const char* field = reinterpret_cast<const char*>(record + i * field_width);
    recorder.firmware[i].assign(field, strnlen(field, field_width));  // a full field has no terminator
  }
}

void results_note_meter(const char* identification) { recorder.meter = identification; }

void results_run_begin(const char* kind, int selector) {
  // Decided once per run: a sink attached midway takes effect at the next begin.
  recorder.active = recorder.sink != nullptr;
  if (!recorder.active) return;
  recorder.failed = false;
  recorder.incomplete = false;
  // Lines and sweeps carry the kind as their group until results_group names another.
  recorder.group = kind;
  recorder.heading.clear();
  RunRecord& run = recorder.run;
  // A run still open at this point is dropped without reaching the sink.
  run = RunRecord{};
  run.id = random_uuid();
  run.started = utc_now();
  run.station = setting_or(STATION_VARIABLE, plat_host_name());
  run.operator_name = setting_or(OPERATOR_VARIABLE, plat_login_name());
  run.unit = setting_or(UNIT_VARIABLE, "");
  run.instrument = recorder.instrument;
  run.software = BENCHSOURCE_VERSION;
  run.kind = kind;
  run.selector = selector;
}

void results_run_failed() { recorder.failed = true; }

void results_run_incomplete() { recorder.incomplete = true; }

bool results_run_active() { return recorder.active; }

void results_run_end() {
  // A second end finds the run inactive, so the sink gets each run at most once.
  if (!recorder.active) return;
  recorder.active = false;
  RunRecord& run = recorder.run;
  run.ended = utc_now();
  // The meter is often first opened inside the run, so its reply is taken at the end.
  run.firmware = recorder.firmware;
  run.meter = recorder.meter;
  bool failed = recorder.failed;
  for (const ResultLine& line : run.lines) failed = failed || !line.passed;
  // Incomplete outranks a failure. A run with no lines and neither mark set passes.
  run.verdict = recorder.incomplete ? VERDICT_INCOMPLETE : failed ? VERDICT_FAIL : VERDICT_PASS;
  recorder.sink(std::move(run));
  // The sink may have moved the contents out, so the record is put back to a known empty state.
  run = RunRecord{};
}

void results_group(const char* name) {
  if (recorder.active) recorder.group = name;
}

void results_line(const char* label, const char* units, double value, double lower, double upper, bool passed) {
  if (!recorder.active) return;
  std::vector<ResultLine>& lines = recorder.run.lines;
  ResultLine line;
  line.position = static_cast<int>(lines.size()) + 1;
  line.group = recorder.group;
  line.name = label;
  // Starts from the default of 1 and counts earlier lines of the same name across all groups.
  for (const ResultLine& earlier : lines) line.occurrence += earlier.name == line.name ? 1 : 0;
  line.value = value;
  line.low = lower;
  line.high = upper;
  line.unit = units;
  line.passed = passed;
  // The newest sweep is taken as the one judged, so a sweep must be recorded before its lines.
  line.sweep = static_cast<int>(recorder.run.sweeps.size()) - 1;
  lines.push_back(std::move(line));
}

void results_fit_sweep(const char* gain_label, const char* gain_units, const double* x, const double* y,
                       const double* residuals, int count) {
  if (!recorder.active) return;
  std::string units = gain_units;
  std::size_t slash = units.find('/');
  // "V/code" gives y in "V" and x in "code". Without a slash the whole text is the y unit and x
  // has none.
  std::string y_unit = units.substr(0, slash);
  std::string x_unit = slash == std::string::npos ? "" : units.substr(slash + 1);
  RecordedSweep& sweep = new_sweep(sweep_name_of(gain_label));
  sweep.columns = {"X", "Y", "RESIDUAL"};
  sweep.units = {x_unit, y_unit, y_unit};
  for (int i = 0; i < count; ++i) sweep.values.insert(sweep.values.end(), {x[i], y[i], residuals[i]});
}

void results_sweep_begin(const char* name) {
  if (!recorder.active) return;
  new_sweep(name);
  // Text left by a sweep that never got a row would otherwise run into this one's heading.
  recorder.heading.clear();
}

void results_sweep_text(const char* text) {
  // Once the first row has fixed the columns, further text is ignored.
  if (recorder.active && !recorder.run.sweeps.empty() && recorder.run.sweeps.back().columns.empty()) {
    recorder.heading += text;
  }
}

void results_sweep_row(int columns, const double* values) {
  if (!recorder.active || recorder.run.sweeps.empty() || columns <= 0) return;
  RecordedSweep& sweep = recorder.run.sweeps.back();
  if (sweep.columns.empty()) {
    sweep.columns = split_heading(recorder.heading);
    // The first row's width decides: missing names become empty and surplus ones are dropped. Two
    // names with three values leave a third column without name or unit.
    sweep.columns.resize(static_cast<std::size_t>(columns));
    for (const std::string& column : sweep.columns) sweep.units.push_back(unit_of_column(column));
  }
  // A row of another width is left out, because readers find a value by row * columns + column.
  if (static_cast<std::size_t>(columns) != sweep.columns.size()) return;
  sweep.values.insert(sweep.values.end(), values, values + columns);
}
