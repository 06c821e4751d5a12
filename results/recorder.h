// Recording of the run in progress. The tests and the diagnostics call these as they go;
// outside a run every call does nothing. At the end of the run the whole record goes to
// the sink the program attached (the results store), once.
#pragma once

#include <cstddef>
#include <cstdint>

struct RunRecord;

// Takes a finished run (its own from then on); attached once by a program that stores runs.
using RunSink = void (*)(RunRecord&& run);
void results_attach_sink(RunSink sink);

// What the process learned of its bench, kept for every later run.
void results_note_instrument(int id);
void results_note_firmware(const std::uint8_t* record, std::size_t field_width);  // five fields of field_width
void results_note_meter(const char* identification);

// A run of `kind` (basic, output, warmup, calibration) with its selector.
void results_run_begin(const char* kind, int selector);
void results_run_failed();      // fails the run whatever its lines say
void results_run_incomplete();  // the run could not do its work (e.g. no voltmeter)
void results_run_end();
bool results_run_active();

// The group the following lines and sweeps belong to.
void results_group(const char* name);
// One judged result line, as printed.
void results_line(const char* label, const char* units, double value, double lower, double upper, bool passed);
// The points a straight-line fit used: y (in the unit before the '/' of gain_units)
// against x (the unit after it) and the residuals.
void results_fit_sweep(const char* gain_label, const char* gain_units, const double* x, const double* y,
                       const double* residuals, int count);
// A sweep told as its CSV file: its name, the heading text (in pieces, up to the line
// feed), then rows of numbers.
void results_sweep_begin(const char* name);
void results_sweep_text(const char* text);
void results_sweep_row(int columns, const double* values);
