"""The figures of a line of stations over a period, as benchresults computes them in the
store's engine: each figure is one run of `benchresults FIGURE ... --format json`, its
arguments made of the scope's values (each one word, never a shell), its answer read as
it is. Nothing here counts or averages the store's rows."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence

from .results import visible_text

Figure = Dict[str, Any]  # {"facts": {...}, "rows": [{...}, ...]} as benchresults writes it
KINDS = ("basic", "output", "warmup", "calibration")
BUCKETS = ("day", "shift")
TOP_LINES = 3  # the Pareto's lines that get their statistics, histogram and chart
FIGURE_TIMEOUT = 300.0  # seconds: a store that hangs is a failure, not a wait without end
DRIFT_LEAST_RUNS = 3  # a slope's t needs a residual: fewer runs cannot drift
DRIFT_WORKERS = 4  # units fitted side by side
ALL_STATIONS = "(all)"  # benchresults' row of every station together
PREFIX = "benchsource: benchresults: "
USAGE_HINT = "Run with --help for more information."  # after a usage error: not ours to pass on


class FiguresError(Exception):
    """What stops the figures, said in one line (benchresults' own words when it refused)."""


def find_benchresults(program: Optional[str] = None) -> str:
    """benchresults: program if given, else the one beside benchrun as benchsource.session
    finds it (installed side by side, or in its folder of a build tree), else on PATH."""
    if program:
        return program
    from .session import SessionError, find_benchrun
    try:
        folder = Path(find_benchrun()).parent
    except SessionError:
        folder = None
    if folder is not None:
        for candidate in (folder / "benchresults", folder / "benchresults" / "benchresults"):
            if os.access(candidate, os.X_OK) and candidate.is_file():
                return str(candidate)
    found = shutil.which("benchresults")
    if found is None:
        raise FiguresError("benchresults not found beside benchrun or on PATH")
    return found


@dataclass(frozen=True)
class Scope:
    """Which runs a figure is of: a kind, a period (UTC, either end open) and one station
    or every one."""
    kind: str = "basic"
    since: str = ""
    until: str = ""
    station: str = ""

    def arguments(self) -> List[str]:
        # Each value is glued to its option, so that none reads as an option of its own.
        given = [f"--kind={self.kind}"] + [f"--{name}={value}" for name, value in
                                          (("since", self.since), ("until", self.until), ("station", self.station))
                                          if value]
        return given

    def of_station(self, station: str) -> Scope:
        return Scope(self.kind, self.since, self.until, station)


class Figures:
    """benchresults on one store (None: its default, BENCHSOURCE_RESULTS or data/results.sqlite)."""

    def __init__(self, program: str, store: Optional[str] = None):
        self.program = program
        self.store = store

    def figure(self, name: str, scope: Scope, *options: str, line: Optional[str] = None) -> Figure:
        arguments = [self.program] + ([f"--store={self.store}"] if self.store else [])
        arguments += [name, *scope.arguments(), *options, "--format=json"]
        if line is not None:
            arguments += ["--", line]  # a line's name is never an option, whatever it starts with
        try:
            done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, timeout=FIGURE_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise FiguresError(f"benchresults {name} did not answer within {FIGURE_TIMEOUT:.0f} s") from None
        except OSError as error:
            raise FiguresError(f"cannot run {self.program}: {error.strerror}") from None
        if done.returncode not in (0, 1):
            said = [line for line in done.stderr.decode("utf-8", "replace").splitlines()
                    if line.strip() and line != USAGE_HINT] or [f"exit status {done.returncode}"]
            raise FiguresError(visible_text(said[-1].removeprefix(PREFIX)))
        try:
            answer: Figure = json.loads(done.stdout)
        except ValueError:
            raise FiguresError(f"benchresults {name} wrote no figure") from None
        return answer


@dataclass
class LineFigure:
    """One result line's figures: its statistics rows (a row per nth and limits), its
    histogram and its control chart."""
    name: str
    stats: List[Dict[str, Any]]
    histogram: Figure
    chart: Figure


@dataclass
class Drifting:
    unit: str
    row: Dict[str, Any]  # the drift figure's row of the line


@dataclass
class Section:
    """The figures of one scope: every chosen station's runs, or one station's."""
    scope: Scope
    retests: Figure
    pareto: Figure
    lines: List[LineFigure]
    drifting: List[Drifting]
    units_fitted: int


@dataclass
class LineView:
    """What the line report and the station's figures page show."""
    scope: Scope  # its station empty: the line's figures are of every station
    stations: List[str]  # the stations chosen; empty: every one
    by: str
    yield_period: Figure
    yield_buckets: Figure
    bias: Figure
    sections: List[Section]


def only_stations(figure: Figure, stations: Sequence[str], keep_all: bool) -> Figure:
    """The figure with the rows of those stations only (all of them when none is named);
    the every-station row kept when keep_all."""
    if not stations:
        return figure
    wanted = set(stations) | ({ALL_STATIONS} if keep_all else set())
    return {"facts": figure["facts"], "rows": [row for row in figure["rows"] if row["station"] in wanted]}


def line_figure(figures: Figures, scope: Scope, name: str) -> LineFigure:
    # One line's statistics: the store reads that line's rows only, not every line's.
    stats = figures.figure("stats", scope, line=name)
    histogram = figures.figure("histogram", scope, line=name)
    chart = figures.figure("chart", scope, line=name)
    return LineFigure(name, stats["rows"], histogram, chart)


def units_to_fit(retests: Figure) -> List[str]:
    """The units of the scope with runs enough for a fit."""
    return [row["unit"] for row in retests["rows"] if row["unit"] and row["runs"] >= DRIFT_LEAST_RUNS]


def drifting_units(figures: Figures, scope: Scope, units: Sequence[str]) -> List[Drifting]:
    """Each unit's lines fitted, those that drift kept."""
    def fitted(unit: str) -> List[Drifting]:
        drift = figures.figure("drift", scope, f"--unit={unit}")
        return [Drifting(unit, row) for row in drift["rows"] if row["drifting"]]
    with ThreadPoolExecutor(DRIFT_WORKERS) as pool:
        return [found for unit_rows in pool.map(fitted, units) for found in unit_rows]


def section(figures: Figures, scope: Scope, named: Sequence[str], top: int) -> Section:
    retests = figures.figure("retests", scope)
    pareto = figures.figure("pareto", scope)
    names = list(dict.fromkeys([row["name"] for row in pareto["rows"][:top]] + list(named)))
    lines = [line_figure(figures, scope, name) for name in names]
    units = units_to_fit(retests)
    return Section(scope, retests, pareto, lines, drifting_units(figures, scope, units), len(units))


def line_view(figures: Figures, scope: Scope, stations: Sequence[str] = (), by: str = "day",
              shift_hours: str = "", named: Sequence[str] = (), top: int = TOP_LINES) -> LineView:
    """The line's figures over the scope's period: yield per station over the period and
    per day or shift, the biased stations (each against the whole line), and the other
    figures for every station together or, when stations are named, for each of them."""
    stations = list(dict.fromkeys(stations))
    line = Scope(scope.kind, scope.since, scope.until)
    by_options = [f"--by={by}"] + ([f"--shift-hours={shift_hours}"] if shift_hours and by == "shift" else [])
    with ThreadPoolExecutor(1) as aside:
        # The bias of every line reads the most rows: it runs while the others do.
        bias = aside.submit(bias_of, figures, line, stations)
        period = only_stations(figures.figure("yield", line, "--by=period"), stations, True)
        buckets = only_stations(figures.figure("yield", line, *by_options), stations, True)
        scopes = [line.of_station(station) for station in stations] or [line]
        sections = [section(figures, each, named, top) for each in scopes]
        return LineView(line, stations, by, period, buckets, bias.result(), sections)


def bias_of(figures: Figures, line: Scope, stations: Sequence[str]) -> Figure:
    """The rows of the biased stations among those chosen."""
    bias = only_stations(figures.figure("bias", line), stations, False)
    return {"facts": bias["facts"], "rows": [row for row in bias["rows"] if row["biased"]]}
