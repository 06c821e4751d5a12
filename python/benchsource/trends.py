"""A history's result lines across runs, as its drift figures draw them: per group, each
line name's unit and its occurrences (#1, #2), each a Series. A short history's series
hold every run's point; past MOST_POINTS_DRAWN runs a series is drawn per day (UTC), and
a long history's days are summed up by the store's engine (from_store), so that no line
is read into Python but those outside their limits."""
from __future__ import annotations

import datetime
import math
from array import array
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

from matplotlib import dates as mdates

from .results import Run, Store, TimeBound, _time_text

# Past this many runs a line's values are drawn per day (UTC): the band of the day's
# lowest to highest value and a line through its mean. Point by point no reader could
# tell them apart, and each point would cost the page an SVG element. Every value outside
# its limits is still drawn on its own.
MOST_POINTS_DRAWN = 400
VERDICT_INCOMPLETE = "incomplete"  # some reading gave none: the unit was not judged

NAMES_READ_AT_ONCE = 500  # well below the parameters a statement may have on either engine
# (started as a matplotlib date, value, low, high)
Point = Tuple[float, float, float, float]


class Days:
    """A banded series' days, oldest first: each day's middle (a matplotlib date) and the
    lowest, mean and highest of its finite values, a column each (a long history has
    thousands of days for each of its lines)."""
    __slots__ = ("middle", "lowest", "mean", "highest")

    def __init__(self) -> None:
        self.middle, self.lowest, self.mean, self.highest = (array("d") for _ in range(4))

    def add(self, middle: float, lowest: float, mean: float, highest: float) -> None:
        for column, value in zip((self.middle, self.lowest, self.mean, self.highest), (middle, lowest, mean, highest)):
            column.append(value)

    def in_order(self) -> None:
        """Sorted by day, as a store may give them in any order."""
        if all(a < b for a, b in zip(self.middle, self.middle[1:])):
            return
        order = sorted(range(len(self.middle)), key=self.middle.__getitem__)
        for name in self.__slots__:
            column = getattr(self, name)
            setattr(self, name, array("d", (column[i] for i in order)))


@dataclass
class Series:
    """One line (a name's nth line of a run) across runs."""
    count: int = 0  # the runs that have it
    points: List[Point] = field(default_factory=list)  # each run's; of a banded series only those outside
    limits: List[Point] = field(default_factory=list)  # whose limits are drawn: all, or one when they never change
    days: Optional[Days] = None  # banded: its days; None: drawn point by point
    magnitude: float = 0.0  # the largest finite value or limit, in size

    @property
    def outside(self) -> List[Point]:
        """The points whose value is outside their limits (a NaN limit: outside)."""
        return [p for p in self.points if not p[2] <= p[1] <= p[3]]


# group -> name -> (unit, occurrence -> Series), each in the order the runs first have it.
Groups = Dict[str, Dict[str, Tuple[str, Dict[int, Series]]]]


def judged(run: Run) -> bool:
    """Whether the run's values tell of the unit: not when some reading gave none."""
    return not (run.verdict == VERDICT_INCOMPLETE or run.failed_readings)


def from_runs(runs: Iterable[Run]) -> Groups:
    """The series of runs read with their lines."""
    groups: Groups = {}
    for run in runs:
        if not judged(run):
            continue
        started: float = mdates.date2num(run.started_at)
        for line in run.lines:
            _, occurrences = groups.setdefault(line.group, {}).setdefault(line.name, (line.unit, {}))
            occurrences.setdefault(line.occurrence, Series()).points.append((started, line.value, line.low, line.high))
    for names in groups.values():
        for _, occurrences in names.values():
            for series in occurrences.values():
                _settle(series)
    return groups


def _settle(series: Series) -> None:
    """A series of all its points: its count, magnitude and limits; past MOST_POINTS_DRAWN its days."""
    points = series.points
    series.count = len(points)
    series.magnitude = max([abs(v) for p in points for v in p[1:] if math.isfinite(v)] + [0.0])
    series.limits = points
    if len(points) > MOST_POINTS_DRAWN:
        days: OrderedDict[int, List[float]] = OrderedDict()
        for started, value, _, _ in points:
            if math.isfinite(value):
                days.setdefault(math.floor(started), []).append(value)
        series.days = Days()
        for day, values in days.items():
            series.days.add(day + 0.5, min(values), sum(values) / len(values), max(values))
        series.points = series.outside


def from_store(store: Store, runs: Sequence[Run], unit: Optional[str] = None, station: Optional[str] = None,
               kind: Optional[str] = None, since: TimeBound = None, until: TimeBound = None) -> Groups:
    """The series of the runs the filters select (runs: those runs, without their lines),
    from the store's sums per line and day: only the values outside their limits, the
    lines of a series with few points or changing limits, and the runs that first have a
    line are read whole."""
    filters: Dict[str, Any] = dict(unit=unit, station=station, kind=kind, since=since, until=until)
    sums: Dict[Tuple[str, str, int], _Sums] = {}
    middles: Dict[str, Optional[float]] = {}  # each day's middle as a matplotlib date
    for group, name, occurrence, day, *figures in _day_sums(store, runs, filters):
        if day not in middles:
            middles[day] = _middle(day)
        middle = middles[day]
        if middle is not None:  # else a run whose start is not a time: runs() has said so
            key = (group, name, occurrence)
            total = sums.get(key)
            if total is None:
                total = sums[key] = _Sums()
            total.add(middle, *figures)
    for total in sums.values():
        total.days.in_order()
    groups = _first_seen(store, sums, filters)
    wanted = {key for key, total in sums.items() if not total.banded() or not total.steady()}
    points: Dict[Tuple[str, str, int], List[Point]] = {key: [] for key in wanted}
    few = sorted({key[1] for key in wanted})
    for first in range(0, len(few), NAMES_READ_AT_ONCE):  # a name's lines all come in one read
        for started, group, name, occurrence, value, low, high in store.named_lines(
                few[first:first + NAMES_READ_AT_ONCE], **filters):
            key = (group, name, occurrence)
            if key in points:
                points[key].append((mdates.date2num(_when(started)), value, low, high))
    outside: Dict[Tuple[str, str, int], List[Point]] = {}
    for started, group, name, occurrence, value, low, high in store.outside_lines(**filters):
        if not low <= value <= high:
            point = (mdates.date2num(_when(started)), value, low, high)
            outside.setdefault((group, name, occurrence), []).append(point)
    for group, names in groups.items():
        for name, (_, occurrences) in names.items():
            for occurrence, series in occurrences.items():
                key = (group, name, occurrence)
                total = sums[key]
                if key in points and not total.banded():
                    series.points = points[key]
                    _settle(series)
                    continue
                series.count, series.days, series.points = total.count, total.days, outside.get(key, [])
                series.limits = points[key] if key in points else [(0.0, math.nan, total.low[0], total.high[0])]
                series.magnitude = max([total.magnitude] + [abs(v) for p in series.limits for v in p[2:]
                                                            if math.isfinite(v)])
    return groups


def _middle(day: object) -> Optional[float]:
    try:
        start = mdates.date2num(datetime.datetime.fromisoformat(str(day)).replace(tzinfo=datetime.timezone.utc))
    except ValueError:
        return None
    return float(start) + 0.5


def _when(started: str) -> datetime.datetime:
    return datetime.datetime.fromisoformat(started.replace("Z", "+00:00"))


class _Sums:
    """A series' sums over its days, as the store gives them day by day."""

    def __init__(self) -> None:
        self.count = 0
        self.first = math.inf  # the day it is first in a run (its middle)
        self.days = Days()
        self.magnitude = 0.0
        self.low = [math.inf, -math.inf]  # lowest and highest of each limit
        self.high = [math.inf, -math.inf]
        self.unsteady = False  # a limit that is not a finite number somewhere

    def add(self, middle: float, lines: int, finite: int, lowest: Any, mean: Any, highest: Any, limited: int,
            low_min: Any, low_max: Any, high_min: Any, high_max: Any) -> None:
        self.count += lines
        self.first = min(self.first, middle)
        if finite:
            self.days.add(middle, float(lowest), float(mean), float(highest))
            self.magnitude = max(self.magnitude, abs(float(lowest)), abs(float(highest)))
        if limited != lines:
            self.unsteady = True
            return
        for limits, least, most in ((self.low, low_min, low_max), (self.high, high_min, high_max)):
            limits[0], limits[1] = min(limits[0], float(least)), max(limits[1], float(most))
            self.magnitude = max(self.magnitude, abs(float(least)), abs(float(most)))

    def banded(self) -> bool:
        return self.count > MOST_POINTS_DRAWN

    def steady(self) -> bool:
        """Whether its limits are the same in every run (then drawn as one line each)."""
        return not self.unsteady and self.low[0] == self.low[1] and self.high[0] == self.high[1]


# The store sums this many runs' lines at a time (whole days), each sum sorted in memory.
RUNS_SUMMED_AT_ONCE = 200


def _day_sums(store: Store, runs: Sequence[Run], filters: Dict[str, Any]) -> Iterable[Tuple[Any, ...]]:
    """The store's day sums of the runs (oldest first), a few hundred runs' days at a time:
    one sort of all of a long history's lines would spill to files."""
    first = 0
    while first < len(runs):
        end = min(first + RUNS_SUMMED_AT_ONCE, len(runs))
        while end < len(runs) and runs[end].started[:10] == runs[end - 1].started[:10]:
            end += 1
        since, until = _within(filters.get("since"), filters.get("until"), runs[first].started[:10],
                               runs[end].started[:10] if end < len(runs) else None)
        yield from store.line_days(unit=filters["unit"], station=filters["station"], kind=filters["kind"],
                                   since=since, until=until)
        first = end


def _first_seen(store: Store, sums: Dict[Tuple[str, str, int], _Sums], filters: Dict[str, Any]) -> Groups:
    """The groups, names and units in the order the runs first have them: the runs of the
    days on which some name is first seen, read with their lines, give that order."""
    first_days = sorted({total.first for total in sums.values()})
    runs: List[Run] = []
    for middle in first_days:
        day = mdates.num2date(middle).date()
        since, until = _within(filters.get("since"), filters.get("until"), day.isoformat(),
                               (day + datetime.timedelta(days=1)).isoformat())
        runs += store.runs(unit=filters["unit"], station=filters["station"], kind=filters["kind"], since=since,
                           until=until, lines=True)
    groups: Groups = {}
    for run in runs:
        if not judged(run):
            continue
        for line in run.lines:
            if (line.group, line.name, line.occurrence) in sums:
                _, occurrences = groups.setdefault(line.group, {}).setdefault(line.name, (line.unit, {}))
                occurrences.setdefault(line.occurrence, Series())
    return groups


def _within(since: TimeBound, until: TimeBound, start: str, end: Optional[str]) -> Tuple[str, Optional[str]]:
    """The bounds from one UTC day to another (None: no end), narrowed to those given (ISO
    texts compare as the times they are)."""
    if since is not None and since != "":
        start = max(start, _time_text(since))
    if until is not None and until != "":
        end = _time_text(until) if end is None else min(end, _time_text(until))
    return start, end
