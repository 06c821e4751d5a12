"""benchsource.results: the recorded runs of the results store, read as plain data classes.

A Store opens a SQLite file (read only) or, for a postgresql:// URL, a PostgreSQL server
(psycopg2, imported only then). Its filters are those of `benchresults list`; every value
a caller gives travels as a bound parameter. The schema's version and columns are those
of results/schema.sql, which the C++ store is built from too (benchsource._schema).

Texts read as benchresults shows them: bytes that are not UTF-8 (an old store's, from the
instrument) as \\xHH. A row that cannot be read (text in a number column, a time that is
not one) is named in a StoreWarning and skipped; the other rows are read."""
from __future__ import annotations

import datetime
import functools
import itertools
import math
import operator
import os
import pathlib
import re
import sqlite3
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, Iterator, List, Literal, Optional, Sequence, Tuple, TypeVar, Union

from . import _schema
from ._schema import FIRMWARE_FIELDS as FIRMWARE_FIELDS  # the module's own names too
from ._schema import FIRMWARE_PREFIX as FIRMWARE_PREFIX
from ._schema import SCHEMA_VERSION as SCHEMA_VERSION

DEFAULT_STORE = "data/results.sqlite"
VERDICT_ABORTED = "aborted"  # stopped by a signal: its lines are those judged before the stop
_VERDICT_INCOMPLETE = "incomplete"  # some reading gave none
STORE_VARIABLE = "BENCHSOURCE_RESULTS"
# Each table's columns as a query selects them, in the schema's order.
RUN_COLUMNS = ", ".join(_schema.RUN_COLUMNS)
BASIS_COLUMNS = ", ".join(_schema.TABLES["run_basis"])
# A PostgreSQL store's time column as the text a SQLite store holds (2026-01-31T12:00:00.000Z).
POSTGRES_TIME_TEXT = "to_char({} AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
LINE_COLUMNS = ", ".join(_schema.RESULT_LINE_COLUMNS)
SWEEP_COLUMNS = ", ".join(_schema.SWEEP_COLUMNS)
_LINE_RUN_ID = _schema.RESULT_LINE_COLUMNS.index("run_id")
# A result line's columns of the kinds they hold when the line is whole (a value NULL for a
# NaN is read column by column), and where ResultLine's fields are among them.
_LINE_KINDS = tuple({"value": float, "low": float, "high": float, "grp": str, "name": str, "unit": str,
                     "run_id": str}.get(column, int) for column in _schema.RESULT_LINE_COLUMNS)
_LINE_LEADING_FIELDS = operator.itemgetter(*(_schema.RESULT_LINE_COLUMNS.index(column) for column in
                                             ("position", "occurrence", "grp", "name", "value", "low", "high", "unit")))
_LINE_PASSED = _schema.RESULT_LINE_COLUMNS.index("passed")
_LINE_SWEEP = _schema.RESULT_LINE_COLUMNS.index("sweep")

_Row = TypeVar("_Row")  # what one row of a table is read as

# A time filter: ISO 8601 text (UTC), a date, or a datetime (an aware one is taken to UTC).
TimeBound = Union[str, datetime.date, datetime.datetime, None]


class StoreError(RuntimeError):
    """The store is not there, cannot be reached or read, or has a schema this package does not know."""


class StoreWarning(UserWarning):
    """A row of the store that could not be read, and was skipped."""


# What visible_text rewrites: control characters, and bytes kept as surrogates ("surrogateescape").
_INVISIBLE = re.compile("[\x00-\x1f\x7f\udc80-\udcff]")


def visible_text(text: str) -> str:
    """The text with its control characters (below 0x20, and 0x7F) and the bytes that are
    not UTF-8 (as "surrogateescape" keeps them) shown as \\xHH, as benchresults shows them."""
    return _INVISIBLE.sub(lambda found: f"\\x{ord(found.group()) & 0xFF:02x}", text)


# A history holds hundreds of thousands of lines: no dict each where Python can do without.
_SLOTS: Dict[str, bool] = {"slots": True} if sys.version_info >= (3, 10) else {}


@dataclass(**_SLOTS)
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
    uncertainty: float = math.nan  # decided with the meter's uncertainty: expanded (k=2)
    decision: str = ""  # pass, fail or indeterminate; "" when not decided with an uncertainty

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


@dataclass(**_SLOTS)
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
    failed_readings: int = 0  # readings that gave none: the run is then incomplete
    limit_set: str = ""  # the limit set that judged the lines, and the SHA-256 of its canonical form
    limit_set_sha256: str = ""
    plan: str = ""  # the plan file that ran it, empty when none did
    plan_sha256: str = ""
    meter_asset: str = ""  # the meter's asset record, empty when none was given
    meter_asset_model: str = ""
    meter_calibrated: str = ""
    meter_due: str = ""
    meter_overdue: bool = False  # the run started after the meter's calibration was due
    decision_rule: str = ""  # simple or guarded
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
        lines: List[Dict[str, Any]] = [
            {"position": l.position, "occurrence": l.occurrence, "group": l.group, "name": l.name,
             "value": _json_number(l.value), "low": _json_number(l.low), "high": _json_number(l.high),
             "unit": l.unit, "passed": l.passed, "sweep": l.sweep} for l in self.lines]
        for line, record in zip(self.lines, lines):
            if line.decision:
                record.update(uncertainty=_json_number(line.uncertainty), decision=line.decision)
        sweeps = [{"group": s.group, "name": s.name, "columns": s.columns, "units": s.units,
                   "points": [[_json_number(v) for v in point] for point in s.points]} for s in self.sweeps]
        return {"id": self.id, "started": self.started, "ended": self.ended, "station": self.station,
                "operator": self.operator, "unit": self.unit, "instrument": self.instrument,
                "firmware": dict(self.firmware), "meter": self.meter, "software": self.software, "kind": self.kind,
                "selector": self.selector, "verdict": self.verdict,
                "limit_set": {"name": self.limit_set, "sha256": self.limit_set_sha256},
                "plan": {"name": self.plan, "sha256": self.plan_sha256},
                "decision_rule": self.decision_rule,
                "meter_asset": {"id": self.meter_asset, "model": self.meter_asset_model,
                                "calibrated": self.meter_calibrated, "due": self.meter_due,
                                "overdue": self.meter_overdue},
                "lines": lines, "sweeps": sweeps}


def _finite(column: str) -> str:
    """Whether the column holds a finite number: neither NULL (a SQLite store's NaN), an
    infinity, nor PostgreSQL's NaN (above every number there)."""
    return f"{column} BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308"


def _json_number(value: float) -> Optional[float]:
    return value if math.isfinite(value) else None


# A row's columns by name, each read as its column's kind; a value that is not of that
# kind raises ValueError, which skips its row.
_Fields = Dict[str, Any]


def _real(row: _Fields, column: str) -> float:
    value = row[column]
    if value is None:
        return math.nan
    if isinstance(value, (int, float)):
        return float(value)
    raise ValueError(f"{column} {value!r} is not a number")


def _integer(row: _Fields, column: str) -> int:
    value = row[column]
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    raise ValueError(f"{column} {value!r} is not a whole number")


def _text(row: _Fields, column: str) -> str:
    value = row[column]
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):  # a BLOB where a text belongs
        return _sqlite_text(value)
    raise ValueError(f"{column} {value!r} is not a text")


def _shared_text(row: _Fields, column: str) -> str:
    return sys.intern(_text(row, column))


def _time(row: _Fields, column: str) -> str:
    text = _text(row, column)
    try:
        datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        raise ValueError(f"{column} {text!r} is not a time") from None
    return text


def _parse_points(text: str, width: int) -> List[List[float]]:
    try:
        points = [[float(number) for number in row.split(",")] for row in text.splitlines() if row]
    except ValueError:
        raise ValueError("points holds what is not a number") from None
    return [point for point in points if len(point) == width]


def _sqlite_text(data: bytes) -> str:
    """A text of a SQLite store: bytes that are not UTF-8 as \\xHH, as benchresults shows them."""
    return data.decode("utf-8", "backslashreplace")


# The same, as the connection's text factory: a call into C for each text, not a Python
# function (a history reads millions of texts).
_SQLITE_TEXT_FACTORY = functools.partial(str, encoding="utf-8", errors="backslashreplace")


def _time_text(value: Union[str, datetime.date, datetime.datetime]) -> str:
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return value.isoformat(timespec="milliseconds") + "Z"
    return value.isoformat() if isinstance(value, datetime.date) else str(value)


def _integer_text(text: str) -> bool:
    """Whether text is what CAST(instrument AS TEXT) makes of an instrument ID."""
    try:
        return str(int(text)) == text and -2**31 <= int(text) < 2**31
    except ValueError:
        return False


def _after_prefix(prefix: str) -> str:
    """The least text above every text that begins with prefix; empty when not known."""
    if not prefix or any(0xD800 <= ord(c) <= 0xDFFF for c in prefix) or ord(prefix[-1]) >= 0x10FFFF:
        return ""
    last = ord(prefix[-1]) + 1
    return prefix[:-1] + chr(0xE000 if last == 0xD800 else last)


def _sqlite_mode(path: pathlib.Path) -> str:
    """How to open a SQLite store read only. Reading a store in WAL mode needs its shared
    memory file, made beside it: in a folder this process cannot write, where no writer
    has made one (none is writing), the file is read as it is (immutable)."""
    folder = path.absolute().parent
    if not os.access(folder, os.W_OK) and not pathlib.Path(str(path) + "-wal").exists():
        return "?mode=ro&immutable=1"
    return "?mode=ro"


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
            # A day given as a bound (2026-01-31) is a UTC day, as the store's times are.
            self._query("SET TIME ZONE 'UTC'", fetch=False)
        else:
            path = pathlib.Path(self.location)
            if not path.is_file():
                raise StoreError(f"no results store at {self.location}")
            self._connection = sqlite3.connect(path.absolute().as_uri() + _sqlite_mode(path), uri=True)
            self._connection.text_factory = _SQLITE_TEXT_FACTORY
            self._marker = "?"
        version = self._query("SELECT max(version) FROM schema_version")[0][0]
        if version is None or version > SCHEMA_VERSION:
            self.close()
            raise StoreError(f"the store's schema version {version} is not one this package knows ({SCHEMA_VERSION})")
        # A store older than version 2 has no count of failed readings; a reader takes it
        # as it is (0), without migrating it. One older than 4 has no run basis (empty). A
        # server's times from version 5 on are timestamptz, read as the same text a SQLite
        # store holds.
        columns = []
        for column in _schema.RUN_COLUMNS:
            if column == "failed_readings" and version < 2:
                column = "0 AS failed_readings"
            elif column in ("started", "ended") and self._marker == "%s" and version >= 5:
                column = f"{POSTGRES_TIME_TEXT.format(column)} AS {column}"
            columns.append(column)
        self._run_columns = ", ".join(columns)
        self._has_basis = version >= 4
        self._time_columns = {name: column for name, column in zip(_schema.RUN_COLUMNS, columns)
                              if name in ("started", "ended")}
        self._has_failed_readings = version >= 2

    def _query(self, sql: str, parameters: Iterable[object] = (), fetch: bool = True) -> List[Tuple[Any, ...]]:
        cursor = self._connection.cursor()
        try:
            cursor.execute(sql.replace("?", self._marker), tuple(parameters))
            rows: List[Tuple[Any, ...]] = cursor.fetchall() if fetch else []
            return rows
        except Exception as error:  # sqlite3.Error or psycopg2.Error
            raise StoreError(f"store query failed: {error}") from None
        finally:
            cursor.close()

    def _rows(self, sql: str, parameters: Iterable[object] = (), batch: int = 4096) -> Iterator[Tuple[Any, ...]]:
        """The query's rows as they are read, a batch at a time, for an answer too large to hold twice."""
        cursor = self._connection.cursor()
        try:
            cursor.execute(sql.replace("?", self._marker), tuple(parameters))
            while rows := cursor.fetchmany(batch):
                yield from rows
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
               verdict: Optional[str], since: TimeBound, until: TimeBound) -> Tuple[str, List[object]]:
        # The conditions of `benchresults list`: empty or None selects everything.
        conditions = []
        parameters: List[object] = []
        # Only the filters given, so that the engine can take each column's index; an
        # instrument ID as the text of a number is compared as one, which its index serves.
        if instrument is not None and _integer_text(str(instrument)):
            conditions.append("instrument = ?")
            parameters.append(int(str(instrument)))
            instrument = None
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
        """The runs the filters select, oldest first, each with its basis; with lines=True their
        result lines too (no sweeps, no decisions)."""
        where, parameters = self._where(unit, instrument, station, kind, verdict, since, until)
        runs = self._read(self._run, "run", self._rows(
            f"SELECT {self._run_columns} FROM run WHERE {where} ORDER BY run.started, run.ended, run.id", parameters))
        by_id = {run.id: run for run in runs}
        if self._has_basis and runs:
            self._basis_into(by_id, self._query(
                f"SELECT {BASIS_COLUMNS} FROM run_basis WHERE run_id IN (SELECT id FROM run WHERE {where})", parameters))
        if lines and runs:
            self._take_lines(runs, where, parameters)
        return runs

    def with_lines(self, runs: List[Run], unit: Optional[str] = None, instrument: Union[int, str, None] = None,
                   station: Optional[str] = None, kind: Optional[str] = None, verdict: Optional[str] = None,
                   since: TimeBound = None, until: TimeBound = None) -> List[Run]:
        """The runs that runs() read with these filters, given their result lines as
        runs(lines=True) gives them (a run whose lines were read already is read again)."""
        if runs:
            for run in runs:
                run.lines = []
            self._take_lines(runs, *self._where(unit, instrument, station, kind, verdict, since, until))
        return runs

    def _take_lines(self, runs: List[Run], where: str, parameters: List[object]) -> None:
        by_id = {run.id: run for run in runs}
        sql = (f"SELECT {LINE_COLUMNS} FROM result_line WHERE run_id IN (SELECT id FROM run WHERE {where})"
               " ORDER BY run_id, position")
        for run_id, rows in itertools.groupby(self._rows(sql, parameters), operator.itemgetter(_LINE_RUN_ID)):
            if run_id in by_id:  # not a run skipped above
                by_id[run_id].lines += self._read(self._line, "result line", rows)

    def _judged_runs(self, unit: Optional[str], station: Optional[str], kind: Optional[str], since: TimeBound,
                     until: TimeBound) -> Tuple[str, List[object]]:
        """The runs the filters select whose readings all gave one, as a table r of their
        id and times as text (a history draws no value of the others)."""
        where, parameters = self._where(unit, None, station, kind, None, since, until)
        times = ", ".join(self._time_columns.values())
        judged = " AND failed_readings = 0" if self._has_failed_readings else ""
        return (f"(SELECT id, started AS started_at, ended AS ended_at, {times} FROM run"
                f" WHERE {where} AND verdict <> '{_VERDICT_INCOMPLETE}'{judged}) r", parameters)

    def line_days(self, unit: Optional[str] = None, station: Optional[str] = None, kind: Optional[str] = None,
                  since: TimeBound = None, until: TimeBound = None) -> Iterator[Tuple[Any, ...]]:
        """Each line's (group, name, occurrence) sums per UTC day over the judged runs the
        filters select, in no order: (group, name, occurrence, day, lines, finite values,
        their lowest, mean and highest, lines with finite limits, the lowest and highest
        low limit, and of the high limit), as the store's engine sums them."""
        runs, parameters = self._judged_runs(unit, station, kind, since, until)
        value, limited = _finite("l.value"), f"{_finite('l.low')} AND {_finite('l.high')}"
        day = "substr(r.started, 1, 10)"
        sql = (f"SELECT l.grp, l.name, l.occurrence, {day}, count(*), count(CASE WHEN {value} THEN 1 END), "
               + ", ".join(f"{aggregate}(CASE WHEN {value} THEN l.value END)" for aggregate in ("min", "avg", "max"))
               + f", count(CASE WHEN {limited} THEN 1 END), "
               + ", ".join(f"{aggregate}(CASE WHEN {limited} THEN l.{limit} END)"
                           for limit in ("low", "high") for aggregate in ("min", "max"))
               + f" FROM result_line l JOIN {runs} ON l.run_id = r.id GROUP BY l.grp, l.name, l.occurrence, {day}")
        return self._rows(sql, parameters)

    def outside_lines(self, unit: Optional[str] = None, station: Optional[str] = None, kind: Optional[str] = None,
                      since: TimeBound = None, until: TimeBound = None) -> Iterator[Tuple[Any, ...]]:
        """(started, group, name, occurrence, value, low, high) of the judged runs' lines
        whose finite value may be outside its limits (any whose limits are not both
        finite numbers too), in the order of their runs."""
        runs, parameters = self._judged_runs(unit, station, kind, since, until)
        inside = f"{_finite('l.low')} AND {_finite('l.high')} AND l.value >= l.low AND l.value <= l.high"
        return self._points(f"FROM result_line l JOIN {runs} ON l.run_id = r.id WHERE {_finite('l.value')} AND "
                            f"CASE WHEN {inside} THEN 0 ELSE 1 END = 1", parameters)

    def named_lines(self, names: Sequence[str], unit: Optional[str] = None, station: Optional[str] = None,
                    kind: Optional[str] = None, since: TimeBound = None,
                    until: TimeBound = None) -> Iterator[Tuple[Any, ...]]:
        """(started, group, name, occurrence, value, low, high) of the judged runs' lines of
        these names, in the order of their runs."""
        runs, parameters = self._judged_runs(unit, station, kind, since, until)
        return self._points(f"FROM result_line l JOIN {runs} ON l.run_id = r.id WHERE l.name IN "
                            f"({', '.join('?' * len(names))})", parameters + list(names))

    def _points(self, sql: str, parameters: List[object]) -> Iterator[Tuple[Any, ...]]:
        # A value or limit that is not a number is NULL in a SQLite store.
        nan = math.nan
        for started, group, name, occurrence, value, low, high in self._rows(
                f"SELECT r.started, l.grp, l.name, l.occurrence, l.value, l.low, l.high {sql}"
                " ORDER BY r.started_at, r.ended_at, r.id, l.position", parameters):
            yield (started, group, name, occurrence, nan if value is None else float(value),
                   nan if low is None else float(low), nan if high is None else float(high))

    def run(self, run_id: str) -> Run:
        """A whole run, by its id or a unique leading part of it."""
        prefix = str(run_id)
        where, parameters = "substr(id, 1, length(?)) = ?", [prefix, prefix]
        after = _after_prefix(prefix)
        if self._marker == "?" and after:  # SQLite orders texts by code point: the ids with the prefix are a range
            where, parameters = where + " AND id >= ? AND id < ?", parameters + [prefix, after]
        rows = self._query(f"SELECT {self._run_columns} FROM run WHERE {where} ORDER BY id LIMIT 2",
                           parameters) if run_id else []
        if len(rows) != 1:
            raise KeyError(f"no single run {run_id}")
        try:
            run = self._run(rows[0])
        except ValueError as error:
            raise StoreError(f"run {visible_text(str(rows[0][0]))} cannot be read: {visible_text(str(error))}") from None
        if self._has_basis:
            self._basis_into({run.id: run}, self._query(
                f"SELECT {BASIS_COLUMNS} FROM run_basis WHERE run_id = ?", (run.id,)))
        run.lines = self._read(self._line, "result line", self._query(
            f"SELECT {LINE_COLUMNS} FROM result_line WHERE run_id = ? ORDER BY position", (run.id,)))
        if self._has_basis:
            by_position = {line.position: line for line in run.lines}
            for position, uncertainty, decision in self._query(
                    "SELECT position, uncertainty, decision FROM line_decision WHERE run_id = ?", (run.id,)):
                line = by_position.get(position)
                if line is None:
                    continue
                try:
                    line.decision = _text({"decision": decision}, "decision")
                    line.uncertainty = math.nan if uncertainty is None else float(uncertainty)
                except (TypeError, ValueError) as error:
                    warnings.warn(StoreWarning(visible_text(f"{self.location}: skipped the decision of line {position} "
                                                            f"of run {run.id}: {error}")), stacklevel=2)
        run.sweeps = self._read(self._sweep, "sweep", self._query(
            f"SELECT {SWEEP_COLUMNS} FROM sweep WHERE run_id = ? ORDER BY position", (run.id,)))
        return run

    def _basis_into(self, by_id: Dict[str, Run], rows: Iterable[Sequence[Any]]) -> None:
        """Each run_basis row into its run; one that cannot be read is named in a StoreWarning."""
        for row in rows:
            run = by_id.get(row[0])
            if run is None:  # a run skipped as unreadable
                continue
            try:
                self._take_basis(run, row)
            except ValueError as error:
                warnings.warn(StoreWarning(visible_text(f"{self.location}: skipped the basis of run {run.id}: "
                                                        f"{error}")), stacklevel=3)

    def _read(self, read: Callable[[Sequence[Any]], _Row], what: str, rows: Iterable[Sequence[Any]]) -> List[_Row]:
        """The rows that can be read; each of the others is named in a StoreWarning and skipped."""
        read_rows = []
        for row in rows:
            try:
                read_rows.append(read(row))
            except ValueError as error:
                # The run's id leads each table's columns, a line's or sweep's position follows it.
                which = f"run {row[0]}" if what == "run" else f"{what} {row[1]} of run {row[0]}"
                warnings.warn(StoreWarning(visible_text(f"{self.location}: skipped {which}: {error}")), stacklevel=3)
        return read_rows

    # Each row is read by its columns' names in the schema (the queries select them all, in order).
    @staticmethod
    def _sweep(row: Sequence[Any]) -> Sweep:
        value = dict(zip(_schema.SWEEP_COLUMNS, row))
        names, unit_names = _text(value, "columns"), _text(value, "units")
        columns: List[str] = names.split(",") if names else []
        units = (unit_names.split(",") + [""] * len(columns))[:len(columns)]
        return Sweep(_text(value, "grp"), _text(value, "name"), columns, units,
                     _parse_points(_text(value, "points"), len(columns)))

    @staticmethod
    def _run(row: Sequence[Any]) -> Run:
        value = dict(zip(_schema.RUN_COLUMNS, row))
        # A history holds a unit's every run: the texts runs share are held once.
        shared = functools.partial(_shared_text, value)
        return Run(id=_text(value, "id"), started=_time(value, "started"), ended=_time(value, "ended"),
                   station=shared("station"), operator=shared("operator"), unit=shared("unit"),
                   instrument=_integer(value, "instrument"),
                   firmware={name: shared(FIRMWARE_PREFIX + name) for name in FIRMWARE_FIELDS},
                   meter=shared("meter"), software=shared("software"), kind=shared("kind"),
                   selector=_integer(value, "selector"), verdict=shared("verdict"),
                   line_count=_integer(value, "line_count"), failed_count=_integer(value, "failed_count"),
                   failed_readings=_integer(value, "failed_readings"))

    @staticmethod
    def _take_basis(run: Run, row: Sequence[Any]) -> None:
        """What judged and ran the run, from its run_basis row."""
        value = dict(zip(_schema.TABLES["run_basis"], row))
        run.limit_set, run.limit_set_sha256 = _text(value, "limit_set"), _text(value, "limit_set_sha256")
        run.plan, run.plan_sha256 = _text(value, "plan"), _text(value, "plan_sha256")
        run.meter_asset, run.meter_asset_model = _text(value, "meter_asset"), _text(value, "meter_asset_model")
        run.meter_calibrated, run.meter_due = _text(value, "meter_calibrated"), _text(value, "meter_due")
        run.meter_overdue = _integer(value, "meter_overdue") != 0
        run.decision_rule = _text(value, "decision_rule")

    @staticmethod
    def _line(row: Sequence[Any]) -> ResultLine:
        if tuple(map(type, row)) == _LINE_KINDS:  # nearly every row: no column to check on its own
            position, occurrence, group, name, value, low, high, unit = _LINE_LEADING_FIELDS(row)
            # Every run repeats the same names: one copy of each is held, not one a line.
            return ResultLine(position, occurrence, sys.intern(group), sys.intern(name), value, low, high,
                              sys.intern(unit), bool(row[_LINE_PASSED]), row[_LINE_SWEEP])
        value = dict(zip(_schema.RESULT_LINE_COLUMNS, row))
        return ResultLine(position=_integer(value, "position"), occurrence=_integer(value, "occurrence"),
                          group=_text(value, "grp"), name=_text(value, "name"), value=_real(value, "value"),
                          low=_real(value, "low"), high=_real(value, "high"), unit=_text(value, "unit"),
                          passed=bool(_integer(value, "passed")), sweep=_integer(value, "sweep"))
