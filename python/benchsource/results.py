"""benchsource.results: the recorded runs of the results store, read as plain data classes.

A Store opens a SQLite file (read only) or, for a postgresql:// URL, a PostgreSQL server
(psycopg2, imported only then). Its filters are those of `benchresults list`; every value
a caller gives travels as a bound parameter. The schema's version and columns are those
of results/schema.sql, which the C++ store is built from too (benchsource._schema)."""
from __future__ import annotations

import datetime
import math
import os
import pathlib
import sqlite3
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Literal, Optional, Sequence, Tuple, Union

from . import _schema
from ._schema import FIRMWARE_FIELDS as FIRMWARE_FIELDS  # the module's own names too
from ._schema import FIRMWARE_PREFIX as FIRMWARE_PREFIX
from ._schema import SCHEMA_VERSION as SCHEMA_VERSION

DEFAULT_STORE = "data/results.sqlite"
VERDICT_ABORTED = "aborted"  # stopped by a signal: its lines are those judged before the stop
STORE_VARIABLE = "BENCHSOURCE_RESULTS"
# Each table's columns as a query selects them, in the schema's order.
RUN_COLUMNS = ", ".join(_schema.RUN_COLUMNS)
LINE_COLUMNS = ", ".join(_schema.RESULT_LINE_COLUMNS)
SWEEP_COLUMNS = ", ".join(_schema.SWEEP_COLUMNS)
_LINE_RUN_ID = _schema.RESULT_LINE_COLUMNS.index("run_id")

# A time filter: ISO 8601 text (UTC), a date, or a datetime (an aware one is taken to UTC).
TimeBound = Union[str, datetime.date, datetime.datetime, None]


class StoreError(RuntimeError):
    """The store is not there, cannot be reached or read, or has a schema this package does not know."""


@dataclass
class ResultLine:
    """One judged result line of a run."""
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
    """The points of one sweep: rows of numbers, one a column."""
    group: str
    name: str
    columns: List[str]
    units: List[str]  # one a column, "" when not known
    points: List[List[float]]

    def column(self, name: str) -> List[float]:
        """The values of one column, row by row."""
        index = self.columns.index(name)
        return [point[index] for point in self.points]


@dataclass
class Run:
    """One recorded run: who, where, with what, and its verdict; its lines and sweeps when
    read whole (Store.run), its lines only from Store.runs(lines=True)."""
    id: str
    started: str  # ISO 8601, UTC
    ended: str
    station: str
    operator: str
    unit: str
    instrument: int
    firmware: Dict[str, str]  # FIRMWARE_FIELDS: the version record's texts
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
        """The start as an aware datetime (UTC)."""
        return datetime.datetime.fromisoformat(self.started.replace("Z", "+00:00"))

    def as_record(self) -> Dict[str, Any]:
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


def _json_number(value: float) -> Optional[float]:
    return value if math.isfinite(value) else None


def _real(value: Optional[float]) -> float:
    return math.nan if value is None else float(value)


def _parse_points(text: str, width: int) -> List[List[float]]:
    points = [[float(number) for number in row.split(",")] for row in text.splitlines() if row]
    return [point for point in points if len(point) == width]


def _time_text(value: Union[str, datetime.date, datetime.datetime]) -> str:
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return value.isoformat(timespec="milliseconds") + "Z"
    return value.isoformat() if isinstance(value, datetime.date) else str(value)


def store_location() -> str:
    """The store the setting names, as benchtool records into it."""
    value = os.environ.get(STORE_VARIABLE, "")
    return value if value and value != "off" else DEFAULT_STORE


class Store:
    """The results store at a SQLite path or a postgresql:// URL (default: the setting's)."""

    location: str  # the path or URL it opened
    _connection: Any  # a sqlite3 or psycopg2 connection; None once closed

    def __init__(self, location: Union[str, os.PathLike[str], None] = None):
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

    def _query(self, sql: str, parameters: Iterable[object] = ()) -> List[Tuple[Any, ...]]:
        cursor = self._connection.cursor()
        try:
            cursor.execute(sql.replace("?", self._marker), tuple(parameters))
            rows: List[Tuple[Any, ...]] = cursor.fetchall()
            return rows
        except Exception as error:  # sqlite3.Error or psycopg2.Error
            raise StoreError(f"store query failed: {error}") from None
        finally:
            cursor.close()

    def close(self) -> None:
        """Closes the connection; closing again does nothing."""
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def __enter__(self) -> Store:
        return self

    def __exit__(self, *exc: object) -> Literal[False]:
        self.close()
        return False

    @staticmethod
    def _where(unit: Optional[str], instrument: Union[int, str, None], station: Optional[str], kind: Optional[str],
               verdict: Optional[str], since: TimeBound, until: TimeBound) -> Tuple[str, List[str]]:
        # The conditions of `benchresults list`: empty or None selects everything.
        conditions = []
        parameters = []
        for column, value in (("unit", unit), ("CAST(instrument AS TEXT)", instrument), ("station", station),
                              ("kind", kind), ("verdict", verdict)):
            if value is not None and value != "":
                conditions.append(f"{column} = ?")
                parameters.append(str(value))
        for operator, bound in ((">=", since), ("<", until)):
            if bound is not None and bound != "":
                conditions.append(f"started {operator} ?")
                parameters.append(_time_text(bound))
        return " AND ".join(conditions) or "1 = 1", parameters

    def runs(self, unit: Optional[str] = None, instrument: Union[int, str, None] = None, station: Optional[str] = None,
             kind: Optional[str] = None, verdict: Optional[str] = None, since: TimeBound = None,
             until: TimeBound = None, lines: bool = False) -> List[Run]:
        """The runs the filters select, oldest first; with lines=True their result lines too (no sweeps)."""
        where, parameters = self._where(unit, instrument, station, kind, verdict, since, until)
        runs = [self._run(row) for row in
                self._query(f"SELECT {RUN_COLUMNS} FROM run WHERE {where} ORDER BY started, ended, id", parameters)]
        if lines and runs:
            by_id = {run.id: run for run in runs}
            sql = (f"SELECT {LINE_COLUMNS} FROM result_line WHERE run_id IN (SELECT id FROM run WHERE {where})"
                   " ORDER BY run_id, position")
            for row in self._query(sql, parameters):
                by_id[row[_LINE_RUN_ID]].lines.append(self._line(row))
        return runs

    def run(self, run_id: str) -> Run:
        """A whole run, by its id or a unique leading part of it."""
        rows = self._query(f"SELECT {RUN_COLUMNS} FROM run WHERE substr(id, 1, length(?)) = ? ORDER BY id LIMIT 2",
                           (str(run_id), str(run_id))) if run_id else []
        if len(rows) != 1:
            raise KeyError(f"no single run {run_id}")
        run = self._run(rows[0])
        run.lines = [self._line(row) for row in self._query(
            f"SELECT {LINE_COLUMNS} FROM result_line WHERE run_id = ? ORDER BY position", (run.id,))]
        run.sweeps = [self._sweep(row) for row in self._query(
            f"SELECT {SWEEP_COLUMNS} FROM sweep WHERE run_id = ? ORDER BY position", (run.id,))]
        return run

    # Each row is read by its columns' names in the schema (the queries select them all, in order).
    @staticmethod
    def _sweep(row: Sequence[Any]) -> Sweep:
        value = dict(zip(_schema.SWEEP_COLUMNS, row))
        columns: List[str] = value["columns"].split(",") if value["columns"] else []
        units = (value["units"].split(",") + [""] * len(columns))[:len(columns)]
        return Sweep(value["grp"], value["name"], columns, units, _parse_points(value["points"], len(columns)))

    @staticmethod
    def _run(row: Sequence[Any]) -> Run:
        value = dict(zip(_schema.RUN_COLUMNS, row))
        return Run(id=value["id"], started=value["started"], ended=value["ended"], station=value["station"],
                   operator=value["operator"], unit=value["unit"], instrument=int(value["instrument"]),
                   firmware={name: value[FIRMWARE_PREFIX + name] for name in FIRMWARE_FIELDS}, meter=value["meter"],
                   software=value["software"], kind=value["kind"], selector=int(value["selector"]),
                   verdict=value["verdict"], line_count=int(value["line_count"]),
                   failed_count=int(value["failed_count"]))

    @staticmethod
    def _line(row: Sequence[Any]) -> ResultLine:
        value = dict(zip(_schema.RESULT_LINE_COLUMNS, row))
        return ResultLine(position=int(value["position"]), occurrence=int(value["occurrence"]), group=value["grp"],
                          name=value["name"], value=_real(value["value"]), low=_real(value["low"]),
                          high=_real(value["high"]), unit=value["unit"], passed=bool(value["passed"]),
                          sweep=int(value["sweep"]))
