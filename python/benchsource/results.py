"""benchsource.results: the recorded runs of the results store, read as plain data classes.

A Store opens a SQLite file (read only) or, for a postgresql:// URL, a PostgreSQL server
(psycopg2, imported only then). Its filters are those of `benchresults list`; every value
a caller gives travels as a bound parameter."""
import datetime
import math
import os
import pathlib
import sqlite3
from dataclasses import dataclass, field
from typing import List, Tuple

SCHEMA_VERSION = 1
DEFAULT_STORE = "data/results.sqlite"
VERDICT_ABORTED = "aborted"  # stopped by a signal: its lines are those judged before the stop
STORE_VARIABLE = "BENCHSOURCE_RESULTS"
FIRMWARE_FIELDS = ("build_date", "build_time", "firmware", "target", "application")
RUN_COLUMNS = ("id, started, ended, station, operator, unit, instrument, fw_build_date, fw_build_time, fw_firmware,"
               " fw_target, fw_application, meter, software, kind, selector, verdict, line_count, failed_count")
LINE_COLUMNS = "run_id, position, occurrence, grp, name, value, low, high, unit, passed, sweep"


class StoreError(RuntimeError):
    pass


@dataclass
class ResultLine:
    position: int
    occurrence: int
    group: str
    name: str
    value: float  # NaN when the reading was not a number
    low: float
    high: float
    unit: str
    passed: bool
    sweep: int  # index into the run's sweeps

    @property
    def key(self) -> Tuple[str, int]:
        """Which line of a run this is: its name and which of the lines of that name."""
        return self.name, self.occurrence


@dataclass
class Sweep:
    group: str
    name: str
    columns: List[str]
    units: List[str]
    points: List[List[float]]

    def column(self, name) -> List[float]:
        index = self.columns.index(name)
        return [point[index] for point in self.points]


@dataclass
class Run:
    id: str
    started: str  # ISO 8601, UTC
    ended: str
    station: str
    operator: str
    unit: str
    instrument: int
    firmware: dict
    meter: str
    software: str
    kind: str
    selector: int
    verdict: str
    line_count: int = 0
    failed_count: int = 0
    lines: List[ResultLine] = field(default_factory=list)
    sweeps: List[Sweep] = field(default_factory=list)

    @property
    def aborted(self) -> bool:
        """Stopped before its end: it passed or failed nothing of the unit."""
        return self.verdict == VERDICT_ABORTED

    @property
    def started_at(self) -> datetime.datetime:
        return datetime.datetime.fromisoformat(self.started.replace("Z", "+00:00"))

    def as_record(self) -> dict:
        """The run in the layout of `benchresults export --format json` (NaN and infinities as None)."""
        lines = [{"position": l.position, "occurrence": l.occurrence, "group": l.group, "name": l.name,
                  "value": _json_number(l.value), "low": _json_number(l.low), "high": _json_number(l.high),
                  "unit": l.unit, "passed": l.passed, "sweep": l.sweep} for l in self.lines]
        sweeps = [{"group": s.group, "name": s.name, "columns": s.columns, "units": s.units,
                   "points": [[_json_number(v) for v in point] for point in s.points]} for s in self.sweeps]
        return {"id": self.id, "started": self.started, "ended": self.ended, "station": self.station,
                "operator": self.operator, "unit": self.unit, "instrument": self.instrument,
                "firmware": dict(self.firmware), "meter": self.meter, "software": self.software, "kind": self.kind,
                "selector": self.selector, "verdict": self.verdict, "lines": lines, "sweeps": sweeps}


def _json_number(value):
    return value if math.isfinite(value) else None


def _real(value):
    return math.nan if value is None else float(value)


def _parse_points(text, width):
    points = [[float(number) for number in row.split(",")] for row in text.splitlines() if row]
    return [point for point in points if len(point) == width]


def _time_text(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return value.isoformat(timespec="milliseconds") + "Z"
    return value.isoformat() if isinstance(value, datetime.date) else str(value)


def store_location():
    """The store the setting names, as benchtool records into it."""
    value = os.environ.get(STORE_VARIABLE, "")
    return value if value and value != "off" else DEFAULT_STORE


class Store:
    """The results store at a SQLite path or a postgresql:// URL (default: the setting's)."""

    def __init__(self, location=None):
        self.location = str(location or store_location())
        if self.location.startswith(("postgresql://", "postgres://")):
            try:
                import psycopg2  # optional: only a server store needs it
            except ImportError:
                raise StoreError("a postgresql:// store needs psycopg2 (Debian: python3-psycopg2)") from None
            try:
                self._connection = psycopg2.connect(self.location)
            except psycopg2.Error as error:
                raise StoreError(f"cannot connect to the store: {str(error).strip()}") from None
            self._marker = "%s"
        else:
            path = pathlib.Path(self.location)
            if not path.is_file():
                raise StoreError(f"no results store at {self.location}")
            self._connection = sqlite3.connect(path.absolute().as_uri() + "?mode=ro", uri=True)
            self._marker = "?"
        version = self._query("SELECT max(version) FROM schema_version")[0][0]
        if version is None or version > SCHEMA_VERSION:
            self.close()
            raise StoreError(f"the store's schema version {version} is not one this package knows ({SCHEMA_VERSION})")

    def _query(self, sql, parameters=()):
        cursor = self._connection.cursor()
        try:
            cursor.execute(sql.replace("?", self._marker), tuple(parameters))
            return cursor.fetchall()
        except Exception as error:  # sqlite3.Error or psycopg2.Error
            raise StoreError(f"store query failed: {error}") from None
        finally:
            cursor.close()

    def close(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    @staticmethod
    def _where(unit, instrument, station, kind, verdict, since, until):
        # The conditions of `benchresults list`: empty or None selects everything.
        conditions = []
        parameters = []
        for column, value in (("unit", unit), ("CAST(instrument AS TEXT)", instrument), ("station", station),
                              ("kind", kind), ("verdict", verdict)):
            if value is not None and value != "":
                conditions.append(f"{column} = ?")
                parameters.append(str(value))
        for operator, value in ((">=", since), ("<", until)):
            if value is not None and value != "":
                conditions.append(f"started {operator} ?")
                parameters.append(_time_text(value))
        return " AND ".join(conditions) or "1 = 1", parameters

    def runs(self, unit=None, instrument=None, station=None, kind=None, verdict=None, since=None, until=None,
             lines=False) -> List[Run]:
        """The runs the filters select, oldest first; with lines=True their result lines too (no sweeps)."""
        where, parameters = self._where(unit, instrument, station, kind, verdict, since, until)
        runs = [self._run(row) for row in
                self._query(f"SELECT {RUN_COLUMNS} FROM run WHERE {where} ORDER BY started, id", parameters)]
        if lines and runs:
            by_id = {run.id: run for run in runs}
            sql = (f"SELECT {LINE_COLUMNS} FROM result_line WHERE run_id IN (SELECT id FROM run WHERE {where})"
                   " ORDER BY run_id, position")
            for row in self._query(sql, parameters):
                by_id[row[0]].lines.append(self._line(row))
        return runs

    def run(self, run_id) -> Run:
        """A whole run, by its id or a unique leading part of it."""
        rows = self._query(f"SELECT {RUN_COLUMNS} FROM run WHERE substr(id, 1, length(?)) = ? ORDER BY id LIMIT 2",
                           (str(run_id), str(run_id))) if run_id else []
        if len(rows) != 1:
            raise KeyError(f"no single run {run_id}")
        run = self._run(rows[0])
        run.lines = [self._line(row) for row in self._query(
            f"SELECT {LINE_COLUMNS} FROM result_line WHERE run_id = ? ORDER BY position", (run.id,))]
        run.sweeps = [self._sweep(*row) for row in self._query(
            "SELECT grp, name, columns, units, points FROM sweep WHERE run_id = ? ORDER BY position", (run.id,))]
        return run

    @staticmethod
    def _sweep(group, name, columns, units, points) -> Sweep:
        columns = columns.split(",") if columns else []
        units = (units.split(",") + [""] * len(columns))[:len(columns)]
        return Sweep(group, name, columns, units, _parse_points(points, len(columns)))

    @staticmethod
    def _run(row) -> Run:
        return Run(id=row[0], started=row[1], ended=row[2], station=row[3], operator=row[4], unit=row[5],
                   instrument=int(row[6]), firmware=dict(zip(FIRMWARE_FIELDS, row[7:12])), meter=row[12],
                   software=row[13], kind=row[14], selector=int(row[15]), verdict=row[16], line_count=int(row[17]),
                   failed_count=int(row[18]))

    @staticmethod
    def _line(row) -> ResultLine:
        return ResultLine(position=int(row[1]), occurrence=int(row[2]), group=row[3], name=row[4],
                          value=_real(row[5]), low=_real(row[6]), high=_real(row[7]), unit=row[8],
                          passed=bool(row[9]), sweep=int(row[10]))
