// How a store of an earlier schema version is brought to the latest: each step's SQL,
// run in order and in the one transaction that makes sure of the schema, for a store
// whose version is below the step's. Each step bumps schema_version itself. A new store
// is made at the latest version by schema.sql and takes no step (PostgreSQL makes the
// run's times timestamptz there too: postgres_store.cpp).
#pragma once

#include "results/store/line_day.h"

struct SchemaMigration {
  int version;      // the version the step brings the store to
  const char* sql;  // statements both engines run as they are
  const char* postgres_sql = nullptr;  // PostgreSQL only, before `sql`
  const char* sqlite_sql = nullptr;    // SQLite only, before `sql`
};

inline constexpr SchemaMigration SCHEMA_MIGRATIONS[] = {
    {2,
     "ALTER TABLE run ADD COLUMN failed_readings INTEGER NOT NULL DEFAULT 0; "
     "UPDATE schema_version SET version = 2"},
    // The index of each filter of a listing, in its order to the last tie, and a trend's
    // lines by name and run.
    {3,
     "DROP INDEX IF EXISTS run_started; CREATE INDEX run_started ON run (started, ended, id); "
     "DROP INDEX IF EXISTS run_unit; CREATE INDEX run_unit ON run (unit, started, ended, id); "
     "CREATE INDEX IF NOT EXISTS run_instrument ON run (instrument, started, ended, id); "
     "CREATE INDEX IF NOT EXISTS run_station ON run (station, started, ended, id); "
     "CREATE INDEX IF NOT EXISTS run_kind ON run (kind, started, ended, id); "
     "CREATE INDEX IF NOT EXISTS run_verdict ON run (verdict, started, ended, id); "
     "CREATE INDEX IF NOT EXISTS result_line_name_run ON result_line (name, run_id, position); "
     "DROP INDEX IF EXISTS result_line_name; "
     "UPDATE schema_version SET version = 3"},
    // What judged and ran each run: the limit set, the plan, the meter's asset record and
    // the decision rule; and the decisions of the lines decided with an uncertainty.
    {4,
     "CREATE TABLE IF NOT EXISTS run_basis (run_id TEXT PRIMARY KEY REFERENCES run (id) ON DELETE CASCADE, "
     "limit_set TEXT NOT NULL, limit_set_sha256 TEXT NOT NULL, plan TEXT NOT NULL, plan_sha256 TEXT NOT NULL, "
     "meter_asset TEXT NOT NULL, meter_asset_model TEXT NOT NULL, meter_calibrated TEXT NOT NULL, "
     "meter_due TEXT NOT NULL, meter_overdue INTEGER NOT NULL, decision_rule TEXT NOT NULL); "
     "CREATE TABLE IF NOT EXISTS line_decision (run_id TEXT NOT NULL REFERENCES run (id) ON DELETE CASCADE, "
     "position INTEGER NOT NULL, uncertainty DOUBLE PRECISION, decision TEXT NOT NULL, "
     "PRIMARY KEY (run_id, position)); "
     "UPDATE schema_version SET version = 4"},
    // The figures over a period: a kind's runs in time order with what yield counts, a
    // unit's earlier runs of a kind, the failing lines, and a line's values with their
    // limits from the index alone. On PostgreSQL the run's times become timestamptz (read
    // back as the same ISO text).
    {5,
     "CREATE INDEX IF NOT EXISTS run_kind_period ON run (kind, started, station, verdict, unit, failed_count, id); "
     "CREATE INDEX IF NOT EXISTS run_unit_kind ON run (unit, kind, started, id); "
     "CREATE INDEX IF NOT EXISTS result_line_failed ON result_line (run_id) WHERE passed = 0; "
     "DROP INDEX IF EXISTS result_line_name_run; "
     "CREATE INDEX result_line_name_run ON result_line (name, run_id, position, occurrence, value, low, high); "
     "UPDATE schema_version SET version = 5",
     "ALTER TABLE run ALTER COLUMN started TYPE timestamptz USING CAST(started AS timestamptz), "
     "ALTER COLUMN ended TYPE timestamptz USING CAST(ended AS timestamptz)"},
    // Each line's sums per day, kind and station (line_day, which schema.sql has made),
    // from the runs already there.
    {6, "UPDATE schema_version SET version = 6",
     "DELETE FROM line_day; " BENCHSOURCE_LINE_DAY_ROWS(BENCHSOURCE_POSTGRES_DAY, BENCHSOURCE_POSTGRES_SHARD, "TRUE"),
     "DELETE FROM line_day; " BENCHSOURCE_LINE_DAY_ROWS(BENCHSOURCE_SQLITE_DAY, BENCHSOURCE_SQLITE_SHARD, "1")},
};
