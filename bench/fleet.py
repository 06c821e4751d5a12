"""A production line's results store made from one real run: the fleet's runs spread evenly
over a span of days, stations and units, each result line the real run's value plus normal
noise, with three planted effects whose truth is known: one unit's line drifting at a set
rate per day, nine runs in a row of one line shifted by some sigmas, and one station's line
biased by some sigmas. For benchmarks and the tests of benchresults' figures (numpy)."""
from __future__ import annotations

import dataclasses
import datetime
import io
import math
import os
import sqlite3
import subprocess
from pathlib import Path
from typing import Iterator, List, Sequence, Tuple

import numpy as np

START = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
CHUNK = 5000  # runs made at a time
# The runs go in as rows of the store's tables; the day sums of their lines (line_day) are
# then made from them as the store's migration to version 6 makes them: on a server by that
# migration itself (the store set back to version 5, then opened by benchresults), in a
# SQLite file (which benchresults opens only to read) by its statement.
SUMS_VERSION = 6
_REFERENCE = "COALESCE((l.low + l.high) / 2, l.low, l.high, 0)"
_SHARD = "((instr('0123456789abcdef0123456789ABCDEF', substr(r.id, 1, 1)) + 15) % 16)"
SQLITE_LINE_DAYS = (
    "INSERT INTO line_day (kind, day, station, shard, name, occurrence, low, high, value_count, value_sum, square_sum,"
    f" value_min, value_max) SELECT r.kind, substr(r.started, 1, 10), r.station, {_SHARD}, l.name, l.occurrence, l.low, l.high,"
    f" count(*), sum(l.value - {_REFERENCE}), sum((l.value - {_REFERENCE}) * (l.value - {_REFERENCE})),"
    " min(l.value), max(l.value) FROM run r JOIN result_line l ON l.run_id = r.id WHERE l.value IS NOT NULL"
    f" GROUP BY r.kind, substr(r.started, 1, 10), r.station, {_SHARD}, l.name, l.occurrence, l.low, l.high")


@dataclasses.dataclass
class Fleet:
    runs: int = 2000
    units: int = 100
    stations: int = 10
    days: float = 100.0
    seed: int = 1
    cp: float = 1.0  # each line's spread: (high - low) / (6 cp)
    drift_unit: str = "SN-0"
    drift_line: str = "Attenuator 0.50 Gain"
    drift_sigmas_per_day: float = 0.05
    shift_line: str = "ADC Low Gain Offset"
    shift_first_run: float = 0.5  # where the nine runs start, as a fraction of the runs
    shift_sigmas: float = 2.5
    bias_station: str = "station-03"
    bias_line: str = "Offset DAC POS Offset"
    bias_sigmas: float = 1.0

    def station(self, i: int) -> str:
        return f"station-{i % self.stations:02d}"

    def unit(self, i: int) -> str:
        return f"SN-{i % self.units}"

    def days_of(self, i: int) -> float:
        """Run i's start, in days from START, to the millisecond it is stored with."""
        return round(i * self.days * 86400000.0 / self.runs) / 86400000.0

    def shifted_runs(self) -> range:
        first = int(self.runs * self.shift_first_run)
        return range(first, first + 9)


def run_id(i: int) -> str:
    return f"{i:08x}-0000-4000-8000-{i:012d}"


def time_text(days: float) -> str:
    moment = START + datetime.timedelta(milliseconds=round(days * 86400000.0))
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def sigma_of(low: float, high: float, unit: str, cp: float) -> float:
    if unit == "p/f" or low is None or high is None or not math.isfinite(high - low):
        return 0.0
    return (high - low) / (6.0 * cp)


def _columns(db: sqlite3.Connection, table: str) -> List[str]:
    return [row[1] for row in db.execute(f"PRAGMA table_info({table})")]


class Template:
    """The first run of a real store: its row and its lines."""

    def __init__(self, path: str, schema_sql: str):
        db = sqlite3.connect(":memory:")
        db.executescript(schema_sql)
        self.run_columns = _columns(db, "run")
        self.line_columns = _columns(db, "result_line")
        db.execute("ATTACH ? AS template", (path,))
        row = db.execute(f"SELECT {', '.join(self.run_columns)} FROM template.run ORDER BY started LIMIT 1").fetchone()
        self.run = dict(zip(self.run_columns, row))
        self.lines = [dict(zip(self.line_columns, line)) for line in db.execute(
            f"SELECT {', '.join(self.line_columns)} FROM template.result_line WHERE run_id = ? ORDER BY position",
            (self.run["id"],))]
        db.close()


def rows(fleet: Fleet, template: Template) -> Iterator[Tuple[List[tuple], List[tuple]]]:
    """The runs' rows and their lines' rows, CHUNK runs at a time, in the tables' column order."""
    rng = np.random.default_rng(fleet.seed)
    lines = template.lines
    base = np.array([line["value"] for line in lines], dtype=float)
    sigma = np.array([sigma_of(line["low"], line["high"], line["unit"], fleet.cp) for line in lines])
    low = np.array([-math.inf if line["low"] is None else line["low"] for line in lines])
    high = np.array([math.inf if line["high"] is None else line["high"] for line in lines])
    position = {line["name"]: k for k, line in reversed(list(enumerate(lines)))}  # a name's first line
    shifted = fleet.shifted_runs()
    for first in range(0, fleet.runs, CHUNK):
        count = min(CHUNK, fleet.runs - first)
        values = base + rng.standard_normal((count, len(lines))) * sigma
        run_rows, line_rows = [], []
        for n in range(count):
            i = first + n
            days = fleet.days_of(i)
            row = values[n]
            if fleet.unit(i) == fleet.drift_unit:
                k = position[fleet.drift_line]
                row[k] += fleet.drift_sigmas_per_day * sigma[k] * days
            if i in shifted:
                k = position[fleet.shift_line]
                row[k] += fleet.shift_sigmas * sigma[k]
            if fleet.station(i) == fleet.bias_station:
                k = position[fleet.bias_line]
                row[k] += fleet.bias_sigmas * sigma[k]
            passed = (row >= low) & (row <= high)
            failed = int(len(lines) - passed.sum())
            made = dict(template.run, id=run_id(i), started=time_text(days), ended=time_text(days + 90 / 86400.0),
                        station=fleet.station(i), unit=fleet.unit(i), verdict="fail" if failed else "pass",
                        line_count=len(lines), failed_count=failed)
            run_rows.append(tuple(made[c] for c in template.run_columns))
            for k, line in enumerate(lines):
                made_line = dict(line, run_id=made["id"], value=float(row[k]), passed=int(passed[k]))
                line_rows.append(tuple(made_line[c] for c in template.line_columns))
        yield run_rows, line_rows


def _insert(db: sqlite3.Connection, table: str, columns: Sequence[str], values: List[tuple]) -> None:
    db.executemany(f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})", values)


def make_sqlite(template_path: str, schema_path: str, out: str, fleet: Fleet) -> None:
    schema = Path(schema_path).read_text()
    template = Template(template_path, schema)
    Path(out).unlink(missing_ok=True)
    db = sqlite3.connect(out, isolation_level=None)
    db.executescript("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;")
    db.executescript(schema)
    db.execute("BEGIN")
    for run_rows, line_rows in rows(fleet, template):
        _insert(db, "run", template.run_columns, run_rows)
        _insert(db, "result_line", template.line_columns, line_rows)
    db.execute(SQLITE_LINE_DAYS)
    db.execute("COMMIT")
    db.execute("ANALYZE")
    db.close()
    Path(out).chmod(0o644)


def _csv(values: List[tuple]) -> io.StringIO:
    text = io.StringIO()
    for row in values:
        text.write(",".join("" if v is None else ('"' + v.replace('"', '""') + '"') if isinstance(v, str)
                            else repr(v) for v in row) + "\n")
    text.seek(0)
    return text


def make_postgres(template_path: str, schema_path: str, url: str, benchresults: str, fleet: Fleet) -> None:
    """The same runs on a server, its schema made by benchresults (the store's own program)."""
    import psycopg2

    template = Template(template_path, Path(schema_path).read_text())
    subprocess.run([benchresults, "--store", url, "list", "--until", "1970-01-02"], check=True,
                   capture_output=True)
    connection = psycopg2.connect(url)
    with connection, connection.cursor() as cursor:
        cursor.execute("TRUNCATE run, line_day CASCADE")
        for run_rows, line_rows in rows(fleet, template):
            cursor.copy_expert(f"COPY run ({', '.join(template.run_columns)}) FROM STDIN WITH (FORMAT csv)",
                               _csv(run_rows))
            cursor.copy_expert(f"COPY result_line ({', '.join(template.line_columns)}) FROM STDIN WITH (FORMAT csv)",
                               _csv(line_rows))
        cursor.execute(f"UPDATE schema_version SET version = {SUMS_VERSION - 1}")
    # The store's own migration makes the day sums (a long one at a million runs).
    subprocess.run([benchresults, "--store", url, "list", "--until", "1970-01-02"], check=True, capture_output=True,
                   env=dict(os.environ, BENCHSOURCE_RESULTS_TIMEOUT="86400"))
    connection.autocommit = True
    with connection.cursor() as cursor:
        cursor.execute("VACUUM ANALYZE")
    connection.close()


def make(template_path: str, schema_path: str, out: str, fleet: Fleet, postgres: str = "",
         benchresults: str = "") -> None:
    if postgres:
        make_postgres(template_path, schema_path, postgres, benchresults, fleet)
    else:
        make_sqlite(template_path, schema_path, out, fleet)
