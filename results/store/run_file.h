// A run as a JSON file of its own: where a build has no results store (Windows) each
// finished run is kept as RUNS_FOLDER/<run id>.json, which `benchresults import` takes
// into a store. The text is that of `benchresults export --format json` with the count
// of failed readings beside the verdict; a number that is no finite value is written as
// "nan", "inf" or "-inf" (export's null reads as NaN), and a byte that is not part of
// valid UTF-8 as \xHH, as the PostgreSQL store keeps it.
#pragma once

#include <string>

#include "results/run_record.h"

// The run file's text.
std::string run_file_text(const RunRecord& run);
// The run a file's text holds; false, with *error saying what is wrong and where, for a
// text that is not one whole run (cut short, not JSON, a field missing or of another type).
bool read_run_file_text(const std::string& text, RunRecord* run, std::string* error);
// Writes the run into `folder` (made when missing) as <run id>.json: into a temporary
// file beside it first, synced, then renamed, so that the file is there whole or not at
// all. *path is the file's name; false with *error when it could not be written.
bool write_run_file(const std::string& folder, const RunRecord& run, std::string* path, std::string* error);
// The run file's name ending, and that of a file being written.
inline constexpr const char* RUN_FILE_SUFFIX = ".json";
inline constexpr const char* RUN_FILE_PARTIAL_SUFFIX = ".json.partial";
