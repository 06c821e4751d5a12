#!/usr/bin/env python3
"""A large results store for timing benchresults' reads: RUNS copies of the first run of
a real store (its row and its result lines; no sweeps, which only `show` reads, one run's),
each with its own id, start (a second after the one before) and unit (UNITS units, so a
unit holds RUNS / UNITS runs), made by INSERT ... SELECT over a recursive count, in seconds.

usage: results_store_scale.py TEMPLATE_SQLITE SCHEMA_SQL RUNS OUT_SQLITE [--units N] [--version 2]
       results_store_scale.py TEMPLATE_SQLITE SCHEMA_SQL RUNS OUT_SQLITE --fleet [--stations N] [--days N]
                              [--seed N] [--cp X] [--postgres URL --benchresults PATH]

--version 2 leaves the store as version 2 made it (without the indexes of version 3), to
time what a reader that cannot migrate gets. Standard library only.

--fleet makes a line's data instead (fleet.py, numpy): the runs spread evenly over DAYS days
from 2026-01-01 over STATIONS stations and UNITS units, each result line the template's
value plus normal noise of a spread that gives it capability CP against its limits (pass/fail
lines as they are), judged against its limits, each run's verdict from its lines; and the
planted effects fleet.py names. With --postgres the same runs go to that server (its schema
made by benchresults) instead of OUT_SQLITE.
"""
import argparse
import sqlite3
from pathlib import Path

RUN_ID = "printf('%08x-0000-4000-8000-%012d', i, i)"
STARTED = "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || i || ' seconds')"
ENDED = "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || (i + 90) || ' seconds')"
COUNT = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < :runs) "
VERSION_2 = """
DROP INDEX run_instrument; DROP INDEX run_station; DROP INDEX run_kind; DROP INDEX run_verdict;
DROP INDEX result_line_name_run; CREATE INDEX result_line_name ON result_line (name);
DROP INDEX run_started; CREATE INDEX run_started ON run (started);
DROP INDEX run_unit; CREATE INDEX run_unit ON run (unit, started);
UPDATE schema_version SET version = 2;
"""


def columns(db: sqlite3.Connection, table: str) -> list:
    return [row[1] for row in db.execute(f"PRAGMA table_info({table})")]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("template")
    parser.add_argument("schema")
    parser.add_argument("runs", type=int)
    parser.add_argument("out")
    parser.add_argument("--units", type=int, default=100)
    parser.add_argument("--version", type=int, default=0)
    parser.add_argument("--fleet", action="store_true")
    parser.add_argument("--stations", type=int, default=10)
    parser.add_argument("--days", type=float, default=100.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cp", type=float, default=1.0)
    parser.add_argument("--postgres", default="")
    parser.add_argument("--benchresults", default="")
    args = parser.parse_args()
    if args.fleet:
        import fleet  # numpy: only the fleet's data needs it
        fleet.make(args.template, args.schema, args.out, fleet.Fleet(
            runs=args.runs, units=args.units, stations=args.stations, days=args.days, seed=args.seed, cp=args.cp),
            postgres=args.postgres, benchresults=args.benchresults)
        return
    Path(args.out).unlink(missing_ok=True)
    db = sqlite3.connect(args.out, isolation_level=None)
    db.executescript("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;")
    db.executescript(Path(args.schema).read_text())
    db.execute("ATTACH ? AS template", (args.template,))
    (template_id,) = db.execute("SELECT id FROM template.run ORDER BY started LIMIT 1").fetchone()
    made = {"id": RUN_ID, "started": STARTED, "ended": ENDED, "unit": f"'SN-' || (i % {args.units})"}
    run_columns = columns(db, "run")
    line_columns = columns(db, "result_line")
    db.execute("BEGIN")
    db.execute(f"{COUNT} INSERT INTO run ({', '.join(run_columns)}) SELECT "
               + ", ".join(made.get(c, f"t.{c}") for c in run_columns)
               + " FROM n, template.run t WHERE t.id = :id", {"runs": args.runs, "id": template_id})
    db.execute(f"{COUNT} INSERT INTO result_line ({', '.join(line_columns)}) SELECT "
               + ", ".join(RUN_ID if c == "run_id" else f"l.{c}" for c in line_columns)
               + " FROM n, template.result_line l WHERE l.run_id = :id ORDER BY i, l.position",
               {"runs": args.runs, "id": template_id})
    db.execute("COMMIT")
    if args.version == 2:
        db.executescript(VERSION_2)
    db.execute("DETACH template")
    db.close()


if __name__ == "__main__":
    main()
