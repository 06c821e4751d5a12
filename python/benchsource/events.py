"""benchsource.events: the run-event feed (BENCHSOURCE_EVENTS, benchrun --events) read as
typed events, one data class per kind of docs/events.md.

    for event in read_events("events.jsonl"):
        if isinstance(event, Line) and not event.passed:
            print(event.name, event.value, event.low, event.high)

read_events reads one line at a time, so over a pipe each event comes out as the writer
writes it. A number the feed writes as null (a dead meter's NaN) reads as math.nan. Texts
are str; a byte of the instrument's that was not UTF-8 is the lone surrogate that
``text.encode("utf-8", "surrogateescape")`` turns back into that byte. Event kinds and
fields this module does not know are skipped: later versions of the format may add some.

collect_runs (or a RunCollector fed event by event) rebuilds the runs from their events
as their records hold them: lines, sweeps with their rows, verdict and the bench's facts."""
from __future__ import annotations

import collections
import datetime
import math
import os
import typing
from dataclasses import MISSING, dataclass, field, fields
from json import JSONDecodeError, loads
from typing import IO, Any, Callable, Deque, Dict, Iterable, List, Optional, Tuple, Type, Union

FORMAT_VERSION = 1

Source = Union[str, "os.PathLike[str]", int, IO[bytes], IO[str]]


class FeedError(ValueError):
    """A line of the feed that is not an event of the format: not JSON, not an object, or
    a known event lacking a field or holding one of the wrong type."""

    line_number: int  # from 1
    reason: str
    text: str  # the line

    def __init__(self, line_number: int, reason: str, text: str):
        self.line_number = line_number
        self.reason = reason
        self.text = text
        shown = text if len(text) <= 80 else text[:77] + "..."
        super().__init__(f"event feed line {line_number}: {reason}: {shown!r}")


@dataclass(frozen=True)
class Event:
    """What every line has: its number in the writing process (a gap means events were
    dropped) and when it happened (UTC, ISO 8601 with microseconds)."""
    seq: int
    time: str

    @property
    def at(self) -> datetime.datetime:
        """The time as an aware datetime."""
        return datetime.datetime.fromisoformat(self.time.replace("Z", "+00:00"))


@dataclass(frozen=True)
class RunEvent(Event):
    """An event of a run: the run's id (a UUID)."""
    run: str


@dataclass(frozen=True)
class Session(Event):
    """The writing process started: which program and its version."""
    program: str
    software: str


@dataclass(frozen=True)
class Bench(Event):
    """One fact of the bench as it is learned; the others are None."""
    instrument: Optional[int] = None
    firmware: Optional[Dict[str, str]] = None  # build_date, build_time, firmware, target, application
    meter: Optional[str] = None  # the voltmeter's identification reply


@dataclass(frozen=True)
class RunBegin(RunEvent):
    """A run began: what it is and who runs it where."""
    kind: str  # basic, output, warmup, calibration
    selector: int
    unit: str
    station: str
    operator: str
    started: str  # as the record keeps it
    software: str


@dataclass(frozen=True)
class GroupBegin(RunEvent):
    """A group of the run's tests began."""
    group: str  # its name in the record
    title: str  # the words the progress line shows
    due: int  # readings its plan takes; 0 when only the instrument knows


@dataclass(frozen=True)
class Reading(RunEvent):
    """One voltmeter reading of a group."""
    group: str
    index: int  # from 0 within the group
    due: int
    value: float  # volts


@dataclass(frozen=True)
class Line(RunEvent):
    """One judged result line, at full precision."""
    group: str
    name: str  # as printed
    ordinal: int  # among the run's lines of this name, from 1
    position: int  # among the run's lines, from 1
    value: float
    low: float
    high: float
    unit: str
    passed: bool


@dataclass(frozen=True)
class Column:
    """A sweep's column: its name and unit ("" when not known)."""
    name: str
    unit: str


@dataclass(frozen=True)
class SweepBegin(RunEvent):
    """A sweep began: its columns; its rows follow as SweepRow events."""
    group: str
    sweep: int  # its index in the run, from 0
    name: str
    columns: Tuple[Column, ...]


@dataclass(frozen=True)
class SweepRow(RunEvent):
    """One row of a sweep's points."""
    sweep: int
    values: Tuple[float, ...]  # one a column


@dataclass(frozen=True)
class GroupEnd(RunEvent):
    """A group ended: the readings it was due and took."""
    group: str
    due: int
    readings: int  # taken


@dataclass(frozen=True)
class RunEnd(RunEvent):
    """A run ended: its verdict, its counts and where its record went."""
    verdict: str  # pass, fail, incomplete, aborted
    lines: int
    passed: int
    failed: int
    readings: int
    ended: str
    record: str  # where the record went: store, spool, lost, off
    signal: int  # the signal that aborted the run, else 0
    dropped: int  # events of this run the feed dropped


EVENT_CLASSES: Dict[str, Type[Event]] = {
    "session": Session, "bench": Bench, "run_begin": RunBegin, "group_begin": GroupBegin, "reading": Reading,
    "line": Line, "sweep_begin": SweepBegin, "sweep_row": SweepRow, "group_end": GroupEnd, "run_end": RunEnd,
}


def _integer(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("an integer")
    return value


def _number(value: Any) -> float:
    if value is None:
        return math.nan
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("a number or null")
    return float(value)


def _text(value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError("a text")
    return value


def _flag(value: Any) -> bool:
    if not isinstance(value, bool):
        raise TypeError("true or false")
    return value


def _numbers(value: Any) -> Tuple[float, ...]:
    if not isinstance(value, list):
        raise TypeError("a list of numbers")
    return tuple(_number(item) for item in value)


def _columns(value: Any) -> Tuple[Column, ...]:
    if not isinstance(value, list) or not all(isinstance(item, dict) for item in value):
        raise TypeError("a list of columns")
    return tuple(Column(_text(item.get("name")), _text(item.get("unit"))) for item in value)


def _optional(convert: Callable[[Any], Any]) -> Callable[[Any], Any]:
    return lambda value: None if value is None else convert(value)


def _firmware(value: Any) -> Dict[str, str]:
    if not isinstance(value, dict):
        raise TypeError("an object of texts")
    return {str(key): _text(text) for key, text in value.items()}


_CONVERTERS: Dict[Any, Callable[[Any], Any]] = {
    int: _integer, float: _number, str: _text, bool: _flag, Tuple[float, ...]: _numbers,
    Tuple[Column, ...]: _columns, Optional[int]: _optional(_integer), Optional[str]: _optional(_text),
    Optional[Dict[str, str]]: _optional(_firmware),
}

# Each class's fields with their converters, and which of them a line must have.
_LAYOUTS: Dict[Type[Event], Tuple[Tuple[str, Callable[[Any], Any], bool], ...]] = {}
for _class in EVENT_CLASSES.values():
    _hints = typing.get_type_hints(_class)
    _LAYOUTS[_class] = tuple((f.name, _CONVERTERS[_hints[f.name]], f.default is MISSING) for f in fields(_class))
del _class, _hints


def parse_event(text: str, line_number: int = 1) -> Optional[Event]:
    """The event of one line of the feed; None for a kind this module does not know.
    Raises FeedError for a line that is not an event."""
    try:
        data = loads(text)
    except JSONDecodeError as error:
        raise FeedError(line_number, f"not JSON ({error.msg} at column {error.colno})", text) from None
    if not isinstance(data, dict):
        raise FeedError(line_number, "not a JSON object", text)
    kind = data.get("event")
    if not isinstance(kind, str):
        raise FeedError(line_number, 'no "event" text', text)
    event_class = EVENT_CLASSES.get(kind)
    if event_class is None:
        return None
    values = {}
    for name, convert, required in _LAYOUTS[event_class]:
        if name not in data:
            if required:
                raise FeedError(line_number, f'a {kind} event without "{name}"', text)
            continue
        try:
            values[name] = convert(data[name])
        except TypeError as error:
            raise FeedError(line_number, f'"{name}" of a {kind} event is not {error}', text) from None
    return event_class(**values)


class EventReader:
    """The events of a feed, in order, each as soon as its line has been read; an iterator
    (what read_events returns) and a context manager that closes what it opened.

    An exception while it waits (a KeyboardInterrupt) loses nothing: the next call goes on
    where it was, so a reader that is stopping can still take the events that remain."""

    line_number: int  # of the last line read, from 1

    def __init__(self, source: Source):
        self.line_number = 0  # of the last line read, from 1
        self._stream: Optional[IO[Any]] = None
        self._descriptor: Optional[int] = None
        self._owned = False
        if isinstance(source, int):
            self._descriptor = source
        elif isinstance(source, (str, os.PathLike)):
            self._stream = open(source, "rb")
            self._owned = True
        else:
            self._stream = source
        self._ready: Deque[bytes] = collections.deque()
        self._partial = b""

    def _read_line(self) -> Union[bytes, str, None]:
        if self._stream is not None:
            return self._stream.readline() or None
        # A descriptor is read with os.read and split here: a line the read cut in two
        # stays in this object, where an interrupted readline would drop it.
        assert self._descriptor is not None  # a reader has a stream or a descriptor
        while not self._ready:
            chunk = os.read(self._descriptor, 65536)
            if not chunk:
                tail, self._partial = self._partial, b""
                return tail or None
            parts = (self._partial + chunk).split(b"\n")
            self._partial = parts.pop()
            self._ready.extend(parts)
        return self._ready.popleft()

    def __iter__(self) -> "EventReader":
        return self

    def __next__(self) -> Event:
        while True:
            line = self._read_line()
            if line is None:
                self.close()
                raise StopIteration
            self.line_number += 1
            text = line.decode("utf-8", "surrogateescape") if isinstance(line, bytes) else line
            text = text.rstrip("\r\n")
            if text.strip():
                event = parse_event(text, self.line_number)
                if event is not None:
                    return event

    def close(self) -> None:
        """Closes the file it opened from a path; a file or descriptor it was given stays open."""
        if self._owned and self._stream is not None:
            self._stream.close()
        self._owned = False

    def __enter__(self) -> "EventReader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def read_events(source: Source) -> EventReader:
    """The events of a feed, in order, each as soon as its line has been read.

    source is a path (opened and closed here), an open file (text or binary; a binary
    one is decoded as UTF-8 with surrogateescape) or a descriptor such as a pipe's read
    end (read here, left open for its owner to close). A path or a file is read to its
    current end; a pipe until its writer closes it.

    Raises FeedError at a line that is not an event (not JSON, or a known event lacking
    a field): the writer writes each line whole, so such a line means the feed is not
    what it should be, and skipping it could lose a result line without anyone knowing.
    Blank lines are skipped."""
    return EventReader(source)


@dataclass
class Sweep:
    """A sweep of a run rebuilt from its events: its columns and the rows so far."""
    group: str
    name: str
    columns: List[str]
    units: List[str]
    rows: List[Tuple[float, ...]] = field(default_factory=list)

    def column(self, name: str) -> List[float]:
        """The values of one column, row by row."""
        index = self.columns.index(name)
        return [row[index] for row in self.rows]


@dataclass
class Run:
    """A run rebuilt from its events, as its record holds it: its lines are the line
    events, its sweeps the sweep events with their rows, the bench's facts the latest
    before its end. verdict and the other fields of run_end are empty until it ends."""
    id: str
    kind: str
    selector: int
    unit: str
    station: str
    operator: str
    started: str
    software: str
    instrument: Optional[int] = None
    firmware: Dict[str, str] = field(default_factory=dict)
    meter: str = ""
    lines: List[Line] = field(default_factory=list)
    sweeps: List[Sweep] = field(default_factory=list)
    verdict: str = ""  # pass, fail, incomplete, aborted; "" while under way
    ended: str = ""
    readings: int = 0
    record: str = ""  # store, spool, lost, off
    signal: int = 0
    dropped: int = 0

    @property
    def passed(self) -> bool:
        """The run ended with the verdict pass."""
        return self.verdict == "pass"

    @property
    def failed_lines(self) -> List[Line]:
        """Its result lines that failed, in order."""
        return [line for line in self.lines if not line.passed]


class RunCollector:
    """Rebuilds the runs of a feed as its events are added, in order."""

    runs: List[Run]  # in the order they began

    def __init__(self) -> None:
        self.runs = []
        self._by_id: Dict[str, Run] = {}
        self._sweeps: Dict[Tuple[str, int], Sweep] = {}
        self._instrument: Optional[int] = None
        self._firmware: Dict[str, str] = {}
        self._meter = ""

    def _take_bench(self, run: Run) -> None:
        run.instrument, run.firmware, run.meter = self._instrument, dict(self._firmware), self._meter

    def add(self, event: Event) -> None:
        """Takes the next event of the feed into the runs."""
        if isinstance(event, Bench):
            if event.instrument is not None:
                self._instrument = event.instrument
            if event.firmware is not None:
                self._firmware = dict(event.firmware)
            if event.meter is not None:
                self._meter = event.meter
        elif isinstance(event, RunBegin):
            run = Run(event.run, event.kind, event.selector, event.unit, event.station, event.operator, event.started,
                      event.software)
            self._take_bench(run)
            self.runs.append(run)
            self._by_id[run.id] = run
        elif isinstance(event, RunEvent) and event.run in self._by_id:
            run = self._by_id[event.run]
            if isinstance(event, Line):
                run.lines.append(event)
            elif isinstance(event, SweepBegin):
                sweep = Sweep(event.group, event.name, [c.name for c in event.columns], [c.unit for c in event.columns])
                run.sweeps.append(sweep)
                self._sweeps[run.id, event.sweep] = sweep
            elif isinstance(event, SweepRow) and (run.id, event.sweep) in self._sweeps:
                self._sweeps[run.id, event.sweep].rows.append(event.values)
            elif isinstance(event, RunEnd):
                self._take_bench(run)
                run.verdict, run.ended, run.readings = event.verdict, event.ended, event.readings
                run.record, run.signal, run.dropped = event.record, event.signal, event.dropped


def collect_runs(events: Iterable[Event]) -> List[Run]:
    """The runs of a feed's events (read_events(path), say), in the order they began."""
    collector = RunCollector()
    for event in events:
        collector.add(event)
    return collector.runs
