// A store that says it is at the latest version but lacks one of its tables (made by hand,
// or by a build of another branch): the run that cannot be written there is kept in the
// fallback store, as for any store that refuses it, and the program goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "support/results_session.h"

using namespace resultstest;

namespace {

TEST_F(ResultsRecording, AStoreLackingATableKeepsTheRunInTheFallbackStore) {
  ASSERT_EQ(diagnostics("", "7\n99\n").status, 0);
  for (const char* table : {"sweep", "result_line"}) {
    SCOPED_TRACE(table);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DEFAULT_RESULTS_PATH, &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, (std::string("DROP TABLE ") + table).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::filesystem::remove("data/results.fallback.sqlite");
    testsupport::ProcessResult run = diagnostics("", "7\n99\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("BASIC TESTING HAS PASSED\n"), std::string::npos);
    std::vector<RunRecord> kept = stored_runs("data/results.fallback.sqlite");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].lines.size(), 53u);
    EXPECT_EQ(kept[0].limit_set, "built-in");
  }
}

}  // namespace
