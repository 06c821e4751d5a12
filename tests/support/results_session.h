// What the tests of the results store share: a fresh working folder per test, a
// diagnostics session under benchsim, benchresults, and the result lines as printed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "results/run_record.h"
#include "results/store/results_store.h"
#include "support/process.h"

namespace resultstest {

namespace fs = std::filesystem;

// Each test works in a fresh folder, where data/ is not there yet.
class ResultsRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    home_ = fs::current_path();
    folder_ = fs::temp_directory_path() / ("results_test." + std::to_string(getpid()) + "." + std::to_string(counter++));
    fs::create_directories(folder_);
    fs::current_path(folder_);
  }
  void TearDown() override {
    if (home_.empty()) return;  // skipped before SetUp
    fs::current_path(home_);
    fs::remove_all(folder_);
  }
  fs::path home_;
  fs::path folder_;
};

// Every run of the SQLite store at `path`, whole, in its listing's order.
inline std::vector<RunRecord> stored_runs(const std::string& path = DEFAULT_RESULTS_PATH) {
  std::string error;
  std::unique_ptr<ResultsStore> store = open_sqlite_store(path, &error);
  EXPECT_NE(store, nullptr) << error;
  std::vector<RunRecord> runs;
  if (store == nullptr) return runs;
  std::vector<RunSummary> summaries;
  EXPECT_EQ(store->list_runs({}, &summaries), StoreStatus::ok);
  for (const RunSummary& summary : summaries) {
    RunRecord& run = runs.emplace_back();
    EXPECT_EQ(store->load_run(summary.run.id, &run), StoreStatus::ok);
  }
  return runs;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> list;
  std::istringstream in(text);
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

inline testsupport::ProcessResult diagnostics(const std::string& sim_options, const std::string& input,
                                       const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {BENCHSIM_PATH};
  for (const std::string& word : words(sim_options)) argv.push_back(word);
  for (const char* word : {"--", BENCHTOOL_PATH, "-b", "0"}) argv.push_back(word);
  return testsupport::run_process(argv, input, env);
}

inline testsupport::ProcessResult benchresults(const std::string& args) {
  std::vector<std::string> argv = {BENCHRESULTS_PATH};
  for (const std::string& word : words(args)) argv.push_back(word);
  return testsupport::run_process(argv);
}

// The result lines of a console text, as printed.
inline std::vector<std::string> console_result_lines(const std::string& output) {
  static const std::regex RESULT_LINE(R"(^.{28} [+-]\d\.\d{3}e[+-]\d+ \[[^\]]+\] [PF] .{7}$)");
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(output)) {
    if (std::regex_match(line, RESULT_LINE)) lines.push_back(line);
  }
  return lines;
}

inline std::string as_printed(const ResultLine& line) {
  char text[256];
  std::snprintf(text, sizeof text, "%-28s %+6.3e [%+6.3e,%+6.3e] %c %-7s", line.name.c_str(), line.value, line.low,
                line.high, line.passed ? 'P' : 'F', line.unit.c_str());
  return text;
}

}  // namespace resultstest
