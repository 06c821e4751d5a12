// The results store: runs written whole, one transaction each, and read back for
// listing, showing, exporting and trends. SQLite (a file) and PostgreSQL (a server) hold
// the same schema (results/schema.sql). Every outside text is a bound parameter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/run_record.h"

class SqlEngine;

enum class [[nodiscard]] StoreStatus {
  ok,
  unreachable,  // the server could not be reached, went away or did not answer in time
  refused,      // the server answered with an error: it would not take the statement
  failed,       // any other failure of the store
  not_found,    // no single run has the id (or leading part) asked for
};

inline const char* to_text(StoreStatus status) {
  switch (status) {
    case StoreStatus::ok: return "ok";
    case StoreStatus::unreachable: return "unreachable";
    case StoreStatus::refused: return "refused";
    case StoreStatus::failed: return "failed";
    case StoreStatus::not_found: return "not found";
  }
  return "unknown";  // a value from outside the enumeration
}

// What `list` selects; empty fields select everything.
struct RunFilter {
  std::string unit;
  std::string instrument;
  std::string station;
  std::string kind;
  std::string verdict;
  std::string since;  // started at or after (ISO 8601, UTC)
  std::string until;  // started before
};

// A run without its lines and points, with the counts of its lines.
struct RunSummary {
  RunRecord run;  // lines and sweeps left empty
  int line_count = 0;
  int failed_count = 0;
};

// One result line of one run, for a trend over runs.
struct TrendPoint {
  std::string run_id;
  std::string started;
  std::string unit;
  ResultLine line;
};

class ResultsStore {
 public:
  virtual ~ResultsStore() = default;
  // Writes the run; a run whose id is there already is left as it is (ok).
  virtual StoreStatus write_run(const RunRecord& run, bool spooled) = 0;
  // `each` is called for each run the filter selects, oldest first, as the store reads
  // it: nothing holds them all.
  virtual StoreStatus list_runs(const RunFilter& filter, const std::function<void(const RunSummary&)>& each) = 0;
  StoreStatus list_runs(const RunFilter& filter, std::vector<RunSummary>* runs) {
    return list_runs(filter, [runs](const RunSummary& summary) { runs->push_back(summary); });
  }
  // A whole run by its id or a unique leading part of it.
  virtual StoreStatus load_run(const std::string& id, RunRecord* run) = 0;
  // The result lines named `name` (of the unit's runs when `unit` is not empty), in the
  // order of their runs, each given to `each` as it is read.
  virtual StoreStatus trend(const std::string& name, const std::string& unit,
                            const std::function<void(const TrendPoint&)>& each) = 0;
  StoreStatus trend(const std::string& name, const std::string& unit, std::vector<TrendPoint>* points) {
    return trend(name, unit, [points](const TrendPoint& point) { points->push_back(point); });
  }
  // Ids of the runs waiting to move to a server, oldest first.
  virtual StoreStatus spooled_runs(std::vector<std::string>* ids) = 0;
  // StoreStatus::not_found when no run has the id (another process deleted it first).
  virtual StoreStatus delete_run(const std::string& id) = 0;
  // What went wrong last, for a one-line message.
  virtual std::string error() const = 0;
  // The engine the store's queries run on (the figures of results/store/line_figures.h).
  virtual SqlEngine* sql_engine() { return nullptr; }
  // The schema version the store holds (a reader opens an older one as it is).
  virtual long long schema_version() const { return 0; }
};

// How a SQLite store's commits reach the disk: each synced before it returns (what a
// recording needs), or only at the log's checkpoints (to measure what syncing costs).
enum class SqliteSync { every_commit, at_checkpoints };
// Opens (creating file, folder and schema as needed) a SQLite store.
std::unique_ptr<ResultsStore> open_sqlite_store(const std::string& path, std::string* error,
                                                SqliteSync sync = SqliteSync::every_commit);
// Opens a SQLite store that is there already, for changing it: a missing file is an
// error ("no results store at PATH"), and neither file nor folder is made.
std::unique_ptr<ResultsStore> open_existing_sqlite_store(const std::string& path, std::string* error);
// The same for reading only: nothing is written, so a store in a folder or file the
// user may only read opens too (without its write-ahead files, as a file that does not
// change). Its schema is taken as it is.
std::unique_ptr<ResultsStore> open_readable_sqlite_store(const std::string& path, std::string* error);
// Connects to a PostgreSQL store; StoreStatus::unreachable in `status` when the server is not there.
// Every exchange with the server, the connection's included, waits at most the setting
// BENCHSOURCE_RESULTS_TIMEOUT (seconds, default 10) and gives up at once when a held stop
// signal comes meanwhile (platform/stop_signals.h): both are the server unreachable.
std::unique_ptr<ResultsStore> open_postgres_store(const std::string& url, StoreStatus* status, std::string* error);
// Writes a recorded run to the PostgreSQL store at `url` over the process's one
// connection, made (and the schema made sure of) for its first run and kept for the
// next ones. A connection the server broke since the last run is opened anew once;
// when it fails, the connection is dropped, the next run makes a new one, and `error`
// says why. Called from one thread at a time.
StoreStatus record_in_postgres_store(const std::string& url, const RunRecord& run, std::string* error);
// Closes that connection (nothing when there is none).
void close_postgres_recording();

// Where the setting says runs go.
enum class StoreKind { off, sqlite, postgres };
struct StoreLocation {
  StoreKind kind = StoreKind::sqlite;
  std::string where;  // the file path or the URL
};
inline constexpr const char* DEFAULT_RESULTS_PATH = "data/results.sqlite";
StoreLocation results_location();
// Opens the store of a location (the local file for sqlite); nullptr with a message.
std::unique_ptr<ResultsStore> open_store(const StoreLocation& location, StoreStatus* status, std::string* error);
// The same for a reader: a SQLite store must be there already, and is opened for
// reading only (open_readable_sqlite_store).
std::unique_ptr<ResultsStore> open_existing_store(const StoreLocation& location, StoreStatus* status,
                                                  std::string* error);
// Where a run goes that the SQLite store at `store` would not take, in the order tried:
// a store beside it (data/results.fallback.sqlite for data/results.sqlite), then one of
// the run's own in the temporary folder.
std::vector<std::string> fallback_store_paths(const std::string& store, const std::string& run_id);
