/*
 * Copies runs into a store from whichever kind of source the path turns out to be. import_runs
 * tells a folder, a JSON run file and a SQLite store apart; the first two share a path that parses
 * every file into memory before opening the target, while the third loads and writes run by run.
 * Both write without replacing, so an import stopped midway can be repeated.
 */
#include "benchresults/import.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "results/store/run_file.h"

namespace {

void report(const std::string& message) { std::fprintf(stderr, "benchsource: benchresults: %s\n", message.c_str()); }

void report_imported(std::size_t count, const std::string& file) {
  std::printf("imported %zu run%s from %s\n", count, count == 1 ? "" : "s", file.c_str());
}

// The target is opened only once the source has opened, so a wrong source path does not create a
// new SQLite store, and error holds the message of whichever open failed.
StoreStatus import_store(const std::string& file, const StoreLocation& location) {
  std::string error;
  std::unique_ptr<ResultsStore> source = open_readable_sqlite_store(file, &error);
  StoreStatus status = StoreStatus::ok;
  std::unique_ptr<ResultsStore> target = source != nullptr ? open_store(location, &status, &error) : nullptr;
  if (target == nullptr) {
    report(error);
    return StoreStatus::failed;
  }
  std::vector<RunSummary> runs;
  if (source->list_runs({}, &runs) != StoreStatus::ok) {
    report(file + ": " + source->error());
    return StoreStatus::failed;
  }
  for (const RunSummary& summary : runs) {
    RunRecord run;
    // A run the store has already (imported before) is left as it is.
    bool loaded = source->load_run(summary.run.id, &run) == StoreStatus::ok;
    // The load is tested first, so a run that could not be read is not written, and loaded then
    // picks the store whose error() explains the stop. Runs written before it are not undone.
    if (!loaded || target->write_run(run, false) != StoreStatus::ok) {
      report("run " + summary.run.id + " not imported: " + (loaded ? target : source)->error());
      return StoreStatus::failed;
    }
  }
  report_imported(runs.size(), file);
  return StoreStatus::ok;
}

bool read_whole(const std::filesystem::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream whole;
  whole << in.rdbuf();
  *text = whole.str();
  // A failed open gives false; an empty file marks only whole as failed, so it passes as empty
  // text for the parser to judge.
  return in.good() || in.eof();
}

// A JSON run file begins with its object; a SQLite file with its header.
bool is_run_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char first = '\0';
  while (in.get(first) && (first == ' ' || first == '\t' || first == '\r' || first == '\n')) {
  }
  // A file that is blank or cannot be opened leaves in failed here, so it is not taken for JSON.
  return in && first == '{';
}

// The run files in `folder` (their names ending .json), in name order.
bool run_files_in(const std::string& folder, std::vector<std::filesystem::path>* files) {
  std::error_code failed;
  for (std::filesystem::directory_iterator entry(folder, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::filesystem::path& path = entry->path();
    if (path.extension() == RUN_FILE_SUFFIX && entry->is_regular_file(failed)) files->push_back(path);
  }
  if (failed) {
    report(folder + ": " + failed.message());
    return false;
  }
  // Directory order is unspecified; sorting fixes the order of writing and which bad file is
  // reported first.
  std::sort(files->begin(), files->end());
  return true;
}

// Every file is read and checked before the store is touched: one that is not a whole
// run stops the import with nothing written.
StoreStatus import_run_files(const std::vector<std::filesystem::path>& files, const std::string& given,
                             const StoreLocation& location) {
  std::vector<RunRecord> runs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string text;
    std::string error;
    if (!read_whole(files[i], &text)) {
      report(files[i].string() + ": cannot be read; nothing imported");
      return StoreStatus::failed;
    }
    if (!read_run_file_text(text, &runs[i], &error)) {
      report(files[i].string() + ": not a run file (" + error + "); nothing imported");
      return StoreStatus::failed;
    }
  }
  std::string error;
  StoreStatus status = StoreStatus::ok;
  std::unique_ptr<ResultsStore> target = open_store(location, &status, &error);
  if (target == nullptr) {
    report(error);
    return StoreStatus::failed;
  }
  for (const RunRecord& run : runs) {
    // A run the store has already (imported before) is left as it is.
    if (target->write_run(run, false) != StoreStatus::ok) {
      report("run " + run.id + " not imported: " + target->error());
      return StoreStatus::failed;
    }
  }
  report_imported(runs.size(), given);
  return StoreStatus::ok;
}

}  // namespace

// The kind is judged by content, not by the file's name. A path that does not exist fails both
// tests and goes on to import_store.
StoreStatus import_runs(const std::string& file, const StoreLocation& location) {
  std::error_code failed;
  if (std::filesystem::is_directory(file, failed)) {
    std::vector<std::filesystem::path> files;
    return run_files_in(file, &files) ? import_run_files(files, file, location) : StoreStatus::failed;
  }
  if (is_run_file(file)) return import_run_files({std::filesystem::path(file)}, file, location);
  return import_store(file, location);
}
