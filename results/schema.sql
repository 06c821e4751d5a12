-- The results store, version 6. Both engines run this file as it is: the types are
-- those SQLite and PostgreSQL share. Each later version adds a migration
-- (results/store/schema_migrations.h) that runs in one transaction when schema_version
-- is lower, and bumps schema_version; this file makes a new store at the latest version.
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL
);
INSERT INTO schema_version (version) SELECT 6 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
CREATE TABLE IF NOT EXISTS run (
  id TEXT PRIMARY KEY,
  started TEXT NOT NULL,  -- UTC as 2026-01-31T12:00:00.000Z; PostgreSQL: timestamptz (version 5)
  ended TEXT NOT NULL,
  station TEXT NOT NULL,
  operator TEXT NOT NULL,
  unit TEXT NOT NULL,
  instrument INTEGER NOT NULL,
  fw_build_date TEXT NOT NULL,
  fw_build_time TEXT NOT NULL,
  fw_firmware TEXT NOT NULL,
  fw_target TEXT NOT NULL,
  fw_application TEXT NOT NULL,
  meter TEXT NOT NULL,
  software TEXT NOT NULL,
  kind TEXT NOT NULL,
  selector INTEGER NOT NULL,
  verdict TEXT NOT NULL,
  line_count INTEGER NOT NULL,  -- its result lines, and how many failed: listing reads no lines
  failed_count INTEGER NOT NULL,
  failed_readings INTEGER NOT NULL DEFAULT 0  -- readings that gave none (version 2); the run is then incomplete
);
-- Each filter of a listing has its index, in the listing's order to the last tie, so that a
-- listing reads only the runs it shows and in its order (version 3: before, only started and
-- unit, each then started).
CREATE INDEX IF NOT EXISTS run_started ON run (started, ended, id);
CREATE INDEX IF NOT EXISTS run_unit ON run (unit, started, ended, id);
CREATE INDEX IF NOT EXISTS run_instrument ON run (instrument, started, ended, id);
CREATE INDEX IF NOT EXISTS run_station ON run (station, started, ended, id);
CREATE INDEX IF NOT EXISTS run_kind ON run (kind, started, ended, id);
CREATE INDEX IF NOT EXISTS run_verdict ON run (verdict, started, ended, id);
-- The figures of a kind's runs over a period (yield, first pass, failing lines), from the
-- index alone (version 5).
CREATE INDEX IF NOT EXISTS run_kind_period ON run (kind, started, station, verdict, unit, failed_count, id);
-- Whether a run was its unit's first of the kind (version 5).
CREATE INDEX IF NOT EXISTS run_unit_kind ON run (unit, kind, started, id);
CREATE TABLE IF NOT EXISTS result_line (
  run_id TEXT NOT NULL REFERENCES run (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  occurrence INTEGER NOT NULL,
  grp TEXT NOT NULL,
  name TEXT NOT NULL,
  value DOUBLE PRECISION,  -- NULL: not a number (SQLite keeps no NaN)
  low DOUBLE PRECISION,
  high DOUBLE PRECISION,
  unit TEXT NOT NULL,
  passed INTEGER NOT NULL,
  sweep INTEGER NOT NULL,
  PRIMARY KEY (run_id, position)
);
-- A trend's lines: all of a name, or a run's of the name (version 3; before, on name alone),
-- with the values and limits the figures of a line read (version 5).
CREATE INDEX IF NOT EXISTS result_line_name_run ON result_line (name, run_id, position, occurrence, value, low, high);
-- The failing lines of a run, for their Pareto (version 5): only they are in it.
CREATE INDEX IF NOT EXISTS result_line_failed ON result_line (run_id) WHERE passed = 0;
-- A sweep's points: rows of comma-separated numbers, each in the shortest form that
-- reads back as the same double, one row a line.
CREATE TABLE IF NOT EXISTS sweep (
  run_id TEXT NOT NULL REFERENCES run (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  grp TEXT NOT NULL,
  name TEXT NOT NULL,
  columns TEXT NOT NULL,
  units TEXT NOT NULL,
  points TEXT NOT NULL,
  PRIMARY KEY (run_id, position)
);
-- What judged and ran a run (version 4): the limit set's name and the SHA-256 of its
-- canonical form, the plan file's (empty when no plan ran it), and the meter's asset
-- record (empty when none was given) with whether its calibration was overdue when the
-- run started, and the rule its lines with an uncertainty were decided by. A run
-- recorded before version 4 has no row.
CREATE TABLE IF NOT EXISTS run_basis (
  run_id TEXT PRIMARY KEY REFERENCES run (id) ON DELETE CASCADE,
  limit_set TEXT NOT NULL,
  limit_set_sha256 TEXT NOT NULL,
  plan TEXT NOT NULL,
  plan_sha256 TEXT NOT NULL,
  meter_asset TEXT NOT NULL,
  meter_asset_model TEXT NOT NULL,
  meter_calibrated TEXT NOT NULL,
  meter_due TEXT NOT NULL,
  meter_overdue INTEGER NOT NULL,
  decision_rule TEXT NOT NULL
);
-- The lines decided with the meter's uncertainty (version 4): its expanded uncertainty
-- (k=2) and the decision, pass, fail or indeterminate.
CREATE TABLE IF NOT EXISTS line_decision (
  run_id TEXT NOT NULL REFERENCES run (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  uncertainty DOUBLE PRECISION,  -- NULL: not a number
  decision TEXT NOT NULL,
  PRIMARY KEY (run_id, position)
);
-- Runs of a local store waiting to move to the server named by the setting.
CREATE TABLE IF NOT EXISTS spool (
  run_id TEXT PRIMARY KEY REFERENCES run (id) ON DELETE CASCADE
);
-- Each line's values of a day's runs of a kind at a station (version 6), so that the
-- figures over whole days read a few rows a line and day, not every line of every run: how
-- many values there are, their sums about the line's mid-limit (as the figures take them)
-- and their least and greatest. A run's write adds its lines here in the same transaction;
-- a run's delete makes its day's rows anew from the runs still there.
CREATE TABLE IF NOT EXISTS line_day (
  kind TEXT NOT NULL,
  day TEXT NOT NULL,  -- the run's start, UTC: 2026-01-31
  station TEXT NOT NULL,
  shard INTEGER NOT NULL,  -- 0 to 15, the run id's first hex digit: writers at once rarely meet
  name TEXT NOT NULL,
  occurrence INTEGER NOT NULL,
  low DOUBLE PRECISION,
  high DOUBLE PRECISION,
  value_count INTEGER NOT NULL,
  value_sum DOUBLE PRECISION,  -- of value - COALESCE((low + high) / 2, low, high, 0)
  square_sum DOUBLE PRECISION,
  value_min DOUBLE PRECISION,
  value_max DOUBLE PRECISION
);
-- Up to sixteen rows a line (name, nth, limits) a day and station, summed by the
-- readers; a limit not given (NULL) is one too.
CREATE UNIQUE INDEX IF NOT EXISTS line_day_line ON line_day (kind, day, station, shard, name, occurrence,
  (low IS NULL), (COALESCE(low, 0)), (high IS NULL), (COALESCE(high, 0)));
