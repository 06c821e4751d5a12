"""The report's figures: matplotlib Figures (no pyplot, no display) readable in black and
white (shapes, hatching and line styles tell the series apart, not colour alone). Their
texts are the store's, shown as they are: a dollar sign is a dollar sign, never the start
of mathtext or TeX."""
from __future__ import annotations

import datetime
import functools
import io
import math
import re
from collections import OrderedDict, defaultdict
from typing import Any, Callable, Collection, DefaultDict, Dict, List, Optional, Sequence, Tuple, TypeVar, cast

import matplotlib

matplotlib.use("Agg")
from matplotlib import dates as mdates  # noqa: E402
from matplotlib import ticker  # noqa: E402
from matplotlib.collections import PolyCollection  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

from . import trends  # noqa: E402
from .results import VERDICT_ABORTED, ResultLine, Run, Sweep  # noqa: E402

UNIT_NAMES: Dict[str, str] = {"v": "V", "lsb": "LSB", "ppm": "ppm", "v/v": "V/V", "lsb/v": "LSB/V", "p/f": "pass/fail"}
# Each error column of a sweep, the result lines that judge it, its look.
ERROR_SERIES: Tuple[Tuple[str, str, Dict[str, str], str, str], ...] = (
    ("ACCURACY", "Accuracy", {"marker": "o", "color": "black", "markerfacecolor": "white"}, "///", "--"),
    ("LINEARITY", "Linearity", {"marker": "s", "color": "0.45", "markerfacecolor": "0.45"}, "\\\\\\", ":"),
    ("RESIDUAL", "Linearity", {"marker": "s", "color": "0.45", "markerfacecolor": "0.45"}, "\\\\\\", ":"),
)
SET_POINT_LABELS: Dict[str, str] = {"INPUT": "set point", "X": "set point (as measured)"}
# The texts a figure is built with are taken literally (this module's own labels use
# neither mathtext nor TeX).
LITERAL_TEXTS = {"text.parse_math": False, "text.usetex": False}
VERDICT_INCOMPLETE = "incomplete"  # some reading gave none: the unit was not judged
_Builder = TypeVar("_Builder", bound=Callable[..., Any])


# A result line's value over runs: (started as a matplotlib date, value, low, high) per run.
_Points = List[Tuple[float, float, float, float]]


def literal_texts(build: _Builder) -> _Builder:
    """The figure builder with LITERAL_TEXTS in force while it builds."""
    @functools.wraps(build)
    def building(*args: Any, **kwargs: Any) -> Any:
        with matplotlib.rc_context(LITERAL_TEXTS):
            return build(*args, **kwargs)
    return cast(_Builder, building)


def unit_name(unit: str) -> str:
    """The unit as the report writes it ("v": "V")."""
    return UNIT_NAMES.get(unit, unit)


def scale(unit: str, magnitude: float) -> Tuple[float, str]:
    """(factor, label) that shows numbers of this magnitude in volts as V, mV or µV."""
    if unit != "v" or not math.isfinite(magnitude) or magnitude == 0:
        return 1.0, unit_name(unit)
    for factor, label in ((1.0, "V"), (1e3, "mV"), (1e6, "µV")):
        if magnitude * factor >= 1:
            return factor, label
    return 1e6, "µV"


SIGNIFICANT_DIGITS = 5
# Volts in engineering form: the prefix that puts the largest number of a row in [1, 1000).
VOLT_PREFIXES = ((1e-9, "n"), (1e-6, "µ"), (1e-3, "m"), (1.0, ""))
GROUPING = "\u00a0"  # between thousands, and between a number and its unit: a space that never breaks


def significant(value: float, digits: int = SIGNIFICANT_DIGITS) -> str:
    """The number with `digits` significant digits (all of its whole part), no exponent
    between 1e-6 and 1e15, thousands grouped."""
    if not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    if value == 0:
        return "0"
    magnitude = math.floor(math.log10(abs(value)))
    if not -6 <= magnitude < 15:
        return f"{value:.{digits - 1}e}"
    text = f"{value:,.{max(0, digits - 1 - magnitude)}f}"
    if float(text.replace(",", "")) != 0 and abs(float(text.replace(",", ""))) >= 10 ** (magnitude + 1):
        text = f"{value:,.{max(0, digits - 2 - magnitude)}f}"  # rounding carried into a new digit
    return text.replace(",", GROUPING)


def engineering_row(unit: str, values: Sequence[float]) -> Tuple[str, str, str, str]:
    """(value, low, high, unit) written in one unit: volts with the prefix of the largest
    of them, other units as they are; SIGNIFICANT_DIGITS digits each."""
    if unit == "p/f":
        texts = ["NaN" if math.isnan(v) else f"{v:g}" for v in values]
        return texts[0], texts[1], texts[2], unit_name(unit)
    factor, label = engineering_unit(unit, max([abs(v) for v in values if math.isfinite(v)] + [0.0]))
    texts = [significant(v / factor) for v in values]
    return texts[0], texts[1], texts[2], label


def engineering_unit(unit: str, magnitude: float) -> Tuple[float, str]:
    """(size of the unit, its name) that writes numbers up to this magnitude: mV, µV for volts."""
    if unit != "v" or not math.isfinite(magnitude) or magnitude == 0:
        return 1.0, unit_name(unit)
    chosen = VOLT_PREFIXES[0]
    for size, prefix in VOLT_PREFIXES:
        if magnitude >= size:
            chosen = (size, prefix)
    return chosen[0], f"{chosen[1]}V"


def with_unit(value: float, unit: str) -> str:
    """One number in engineering form with its unit: "16.581 µV", "30 428 LSB/V"."""
    number, _, _, name = engineering_row(unit, (value, value, value))
    return f"{number}{GROUPING}{name}" if name else number


def beyond_limit(line: ResultLine) -> str:
    """By how much the value is past the limit it crossed ("above its high limit by 30 428
    LSB/V"); empty when it is within them or has none."""
    if not math.isfinite(line.value):
        return ""
    if line.value > line.high:
        return f"above its high limit by {with_unit(line.value - line.high, line.unit)}"
    if line.value < line.low:
        return f"below its low limit by {with_unit(line.low - line.value, line.unit)}"
    return ""


def range_title(sweep: Sweep, lines: Sequence[ResultLine]) -> str:
    """What a sweep's plot is titled by: the range its result lines name ("10V SE",
    "Minor DAC 10V"), else its file's name without folder and extension."""
    names = [line.name for line in lines]
    if names:
        words = [name.split(" ") for name in names]
        common = []
        for column in zip(*words):
            if len(set(column)) != 1:
                break
            common.append(column[0])
        if len(common) == len(words[0]) and len(set(names)) == 1:
            common = common[:-1]  # one name: all but its last word (what it judges)
        if common:
            return " ".join(common)
    stem = re.split(r"[\\/]", sweep.name)[-1]
    return stem.rsplit(".", 1)[0] if "." in stem else stem


def to_svg(figure: Figure, salt: str) -> str:
    """The figure as an <svg> element to put inside HTML; salt keeps its ids its own."""
    # Written as UTF-8 bytes, the smallest form of a long history's thousands of points;
    # inside HTML the XML prologue and the RDF metadata block are noise.
    buffer = io.BytesIO()
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": salt}):
        figure.savefig(buffer, format="svg", metadata={"Date": None})
    data = buffer.getvalue()
    del buffer
    data = re.sub(rb"<metadata>.*?</metadata>\s*", b"", data[data.index(b"<svg"):], count=1, flags=re.S)
    return data.decode("utf-8")


def _judging_line(lines: Sequence[ResultLine], suffix: str) -> Optional[ResultLine]:
    return next((line for line in lines if line.name.endswith(suffix)), None)


def _error_axes(axes: Any, x: Sequence[float], judged: Sequence[Tuple[str, Optional[ResultLine], Dict[str, str], str,
                                                                       str, List[float]]], station_fault: bool) -> None:
    """One axes of error against set point: each series with the band of the line that
    judges it, the points outside marked (unless the station failed: they are no reading)."""
    magnitude = max([abs(v) for *_, y in judged for v in y if math.isfinite(v)] +
                    [abs(limit) for _, line, *_ in judged if line for limit in (line.low, line.high)
                     if math.isfinite(limit)] + [0.0])
    factor, y_unit = scale(judged[0][1].unit if judged[0][1] else "", magnitude)
    failing_x: List[float] = []
    failing_y: List[float] = []
    for column, line, style, hatch, dash, y in judged:
        if line is not None and math.isfinite(line.low) and math.isfinite(line.high):
            axes.axhspan(line.low * factor, line.high * factor, facecolor="none", edgecolor=style["color"],
                         hatch=hatch, linewidth=0, alpha=0.35)
            for limit in (line.low, line.high):
                axes.axhline(limit * factor, color=style["color"], linestyle=dash, linewidth=1)
            axes.plot([], [], color=style["color"], linestyle=dash, label=f"{line.name} limits")
            outside = [] if station_fault else [(a, b) for a, b in zip(x, y) if not line.low <= b <= line.high]
            failing_x += [a for a, _ in outside]
            failing_y += [b * factor for _, b in outside]
        axes.plot(x, [v * factor for v in y], linestyle="none", markersize=3, label=column.lower(), **style)
    if failing_x:
        axes.plot(failing_x, failing_y, linestyle="none", marker="X", markersize=9, color="black",
                  markerfacecolor="#d62728", label=f"outside limits ({len(failing_x)})")
    names = " and ".join(sorted({column.lower() for column, *_ in judged}))
    axes.set_ylabel(f"{names} ({y_unit})", fontsize=8)
    axes.grid(True, color="0.85", linewidth=0.5)
    axes.tick_params(labelsize=8)
    axes.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1.0), frameon=False)


def _fit_axes(axes: Any, line: ResultLine, title: str, station_fault: bool) -> None:
    """A fit's result (gain, offset) as a mark against the band of its limits, its value,
    limits and, when it fails, by how much written over it; a line that did not pass in a
    run whose readings failed has no reading."""
    value, low, high, unit = engineering_row(line.unit, (line.value, line.low, line.high))
    finite = [v for v in (line.low, line.high, line.value) if math.isfinite(v)] or [0.0]
    factor = engineering_unit(line.unit, max(abs(v) for v in finite))[0]
    ends = [v / factor for v in finite]
    span = (max(ends) - min(ends)) or 1.0
    axes.set_xlim(min(ends) - 0.15 * span, max(ends) + 0.15 * span)
    axes.set_ylim(0, 1)
    axes.axvspan(line.low / factor, line.high / factor, facecolor="none", edgecolor="black", hatch="///",
                 linewidth=0.8, alpha=0.5)
    unread = not math.isfinite(line.value) or station_fault and not line.passed
    beyond = "" if unread else beyond_limit(line)
    if math.isfinite(line.value):
        axes.plot([line.value / factor], [0.5], linestyle="none", marker="X" if beyond else "o", markersize=9,
                  color="black", markerfacecolor="#d62728" if beyond else "white")
    axes.set_yticks([])
    axes.tick_params(labelsize=7)
    verdict = ("FAIL: " + beyond.replace(" limit by ", " limit\nby ") if beyond else "PASS" if line.passed
               else "no reading (station fault)" if unread else "FAIL")
    name = line.name[len(title):].strip() if line.name.startswith(title) else line.name
    axes.set_title(f"{name or line.name}: {value} {unit}\nlimits {low} to {high} {unit}\n{verdict}", fontsize=7,
                   loc="left", fontweight="bold" if beyond else "normal", color="#a00000" if beyond else "black")


def _judged(sweep: Sweep, lines: Sequence[ResultLine], columns: Collection[str]) -> List[
        Tuple[str, Optional[ResultLine], Dict[str, str], str, str, List[float]]]:
    return [(column, _judging_line(lines, suffix), style, hatch, dash, sweep.column(column))
            for column, suffix, style, hatch, dash in ERROR_SERIES if column in sweep.columns and column in columns]


@literal_texts
def sweep_figure(sweep: Sweep, lines: Sequence[ResultLine], station_fault: bool = False) -> Optional[Figure]:
    """Error against set point with the limit bands of the lines that judge it, points
    outside them marked, linearity on an axes of its own beside accuracy; the fit's gain
    and offset each against their limits. Titled by range. None for a sweep with no error
    column. station_fault: the run's readings failed, so what did not pass has no reading."""
    series = [entry for entry in ERROR_SERIES if entry[0] in sweep.columns]
    if not series or not sweep.points:
        return None
    x_column = sweep.columns[0]
    x = sweep.column(x_column)
    # Accuracy is judged to hundreds of microvolts, linearity to microvolts: apart, each shows.
    panels = [_judged(sweep, lines, group) for group in (("ACCURACY",), ("LINEARITY", "RESIDUAL"))]
    panels = [panel for panel in panels if panel]
    error_names = {suffix for _, suffix, *_ in series}
    fits = [line for line in lines if not any(line.name.endswith(suffix) for suffix in error_names)]
    figure = Figure(figsize=(8.5, 1.4 + 2.0 * len(panels) + (0.4 if fits else 0.0)), layout="constrained")
    grid = figure.add_gridspec(max(len(panels), len(fits), 1), 2 if fits else 1,
                               width_ratios=[2.5, 1.5] if fits else [1])
    first = None
    for row, panel in enumerate(panels):
        span = grid[row, 0] if fits and len(panels) > 1 or not fits else grid[:, 0]
        axes = figure.add_subplot(span, sharex=first)
        first = first or axes
        _error_axes(axes, x, panel, station_fault)
    if first is not None:
        first.set_title(range_title(sweep, lines), fontsize=10)
        figure.axes[len(panels) - 1].set_xlabel(f"{SET_POINT_LABELS.get(x_column, x_column)} "
                                                f"({unit_name(sweep.units[0])})", fontsize=8)
    for row, line in enumerate(fits):
        _fit_axes(figure.add_subplot(grid[row, 1]), line, range_title(sweep, lines), station_fault)
    return figure


MOST_DAYS_COUNTED = 62
BAR_LOOK: Dict[str, Any] = {"color": "0.75", "edgecolor": "black", "hatch": ".."}


def _bar_collection(axes: Any, heights: Sequence[float]) -> None:
    """The bars axes.bar draws (0.8 wide, centred on 0, 1, 2, ...), as one collection."""
    boxes = [((i - 0.4, 0.0), (i - 0.4, h), (i + 0.4, h), (i + 0.4, 0.0)) for i, h in enumerate(heights)]
    collection = PolyCollection(boxes, facecolors=BAR_LOOK["color"], edgecolors=BAR_LOOK["edgecolor"],
                                hatch=BAR_LOOK["hatch"], linewidths=matplotlib.rcParams["patch.linewidth"])
    axes.add_collection(collection, autolim=False)
    width, margin = len(heights) - 0.2, matplotlib.rcParams["axes.xmargin"]
    axes.set_xlim(-0.4 - margin * width, len(heights) - 0.6 + margin * width)


@literal_texts
def yield_figure(runs: Sequence[Run]) -> Figure:
    """Pass rate per day (UTC), the number of runs over each bar (up to MOST_DAYS_COUNTED
    days). A run stopped by a signal, or one whose station gave no reading, counts neither
    way (the unit was not judged); the day's bar says how many there were."""
    days: OrderedDict[str, List[int]] = OrderedDict()
    for run in runs:
        counts = days.setdefault(run.started[:10], [0, 0, 0, 0])
        if run.verdict == VERDICT_ABORTED:
            counts[2] += 1
            continue
        if run.verdict == VERDICT_INCOMPLETE or run.failed_readings:
            counts[3] += 1
            continue
        counts[0] += run.verdict == "pass"
        counts[1] += 1
    figure = Figure(figsize=(8.5, 2.8))
    figure.subplots_adjust(left=0.08, right=0.98, bottom=0.3, top=0.88)
    axes = figure.add_subplot()
    labels = list(days)
    rates = [100.0 * passed / total if total else 0.0 for passed, total, *_ in days.values()]
    # Past two months of bars their counts would only overprint each other, and the bars
    # are one collection, as they are drawn (not an artist each).
    if len(days) > MOST_DAYS_COUNTED:
        _bar_collection(axes, rates)
        counted: Any = ()
    else:
        counted = zip(axes.bar(range(len(labels)), rates, **BAR_LOOK), days.values())
    for bar, (passed, total, aborted, faulted) in counted:
        aside = [f"{aborted} aborted"] * bool(aborted) + [f"{faulted} incomplete"] * bool(faulted)
        text = f"{passed}/{total}" + (f" ({', '.join(aside)})" if aside else "")
        axes.annotate(text, (bar.get_x() + bar.get_width() / 2, bar.get_height()), ha="center", va="bottom",
                      fontsize=8)
    step = max(1, len(labels) // 15)
    axes.set_xticks(range(0, len(labels), step), labels[::step], rotation=30, ha="right", fontsize=7)
    axes.set_ylim(0, 110)
    axes.set_ylabel("runs passed (%)")
    axes.set_xlabel("day (UTC)")
    axes.set_title("Pass rate per day", fontsize=10)
    return figure


UTC = datetime.timezone.utc
# The shortest time axis of a history: runs minutes apart still get ticks on whole minutes.
SHORTEST_SPAN_DAYS = 1 / 24


def _time_axis(axes: Any, times: Sequence[float]) -> None:
    """Dates and times in UTC on the x axis, at least an hour wide around the runs."""
    first, last = min(times), max(times)
    if last - first < SHORTEST_SPAN_DAYS:
        middle = (first + last) / 2
        axes.set_xlim(middle - SHORTEST_SPAN_DAYS / 2 - 0.1 * SHORTEST_SPAN_DAYS,
                      middle + SHORTEST_SPAN_DAYS / 2 + 0.1 * SHORTEST_SPAN_DAYS)
    locator = mdates.AutoDateLocator(tz=UTC, minticks=3, maxticks=8)
    axes.xaxis.set_major_locator(locator)
    axes.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator, tz=UTC))
    # The panels share their ticks: found once here, with every panel's values in place,
    # not at each panel's every layout pass and draw.
    axes.xaxis.set_major_locator(ticker.FixedLocator(locator()))


@literal_texts
def drift_figures(runs: Sequence[Run], lines: Optional[trends.Groups] = None,
                  marks: Sequence[datetime.datetime] = ()) -> List[Tuple[str, Figure]]:
    """Per group, each result line's value across runs (one axes a name, its occurrences
    told apart by marker) with its limits, and a dotted line at each of the marks (where
    the limit set changed). A run whose readings failed shows none of its values: they
    tell of the station, not of the unit. lines: the runs' series when they were read
    without their lines (trends.from_store)."""
    groups = trends.from_runs(runs) if lines is None else lines
    # Oldest first: the first and the last run span the time axis.
    times = [mdates.date2num(run.started_at) for run in (runs[0], runs[-1])] if runs else []
    figures: List[Tuple[str, Figure]] = []
    for group, names in groups.items():
        # Constrained layout keeps the group's title, the panels' titles and the time
        # labels clear of each other.
        figure = Figure(figsize=(8.5, 1.7 * len(names) + 1.0), layout="constrained")
        axes_list = figure.subplots(len(names), 1, sharex=True, squeeze=False)[:, 0]
        for axes, (name, (unit, occurrences)) in zip(axes_list, names.items()):
            _drift_axes(axes, name, unit, occurrences)
            for mark in marks:
                axes.axvline(mdates.date2num(mark), color="black", linestyle=":", linewidth=1.0)
        _time_axis(axes_list[-1], times)
        axes_list[-1].set_xlabel("run started (UTC)", fontsize=8)
        figure.suptitle(f"{group}: value across runs", fontsize=10)
        figures.append((group, figure))
    return figures


MOST_POINTS_DRAWN = trends.MOST_POINTS_DRAWN


def _daily_band(axes: Any, days: trends.Days, factor: float, look: Dict[str, str], hatch: str) -> None:
    """Each day's lowest, mean and highest finite value, as a band and a line."""
    axes.fill_between(days.middle, [v * factor for v in days.lowest], [v * factor for v in days.highest],
                      facecolor="none", edgecolor=look["color"], hatch=hatch, linewidth=0.0)
    axes.plot(days.middle, [v * factor for v in days.mean], linewidth=0.6, **look)


def _drift_axes(axes: Any, name: str, unit: str, occurrences: Dict[int, trends.Series]) -> None:
    first = next(iter(occurrences.values()))
    factor, label = scale(unit, max(series.magnitude for series in occurrences.values()))
    times = [point[0] for point in first.limits]
    for limit in (2, 3):
        values = [point[limit] * factor for point in first.limits]
        if len(set(values)) == 1:  # the usual case: limits that never changed
            axes.axhline(values[0], color="black", linestyle="--", linewidth=0.8)
        else:
            axes.step(times, values, where="post", color="black", linestyle="--", linewidth=0.8)
    banded = False
    for (occurrence, series), marker in zip(sorted(occurrences.items()), ("o", "^", "s", "D")):
        look = {"color": "black" if occurrence == 1 else "0.45", "label": f"#{occurrence}"}
        if series.days is not None:
            _daily_band(axes, series.days, factor, look, hatch="////" if occurrence == 1 else "\\\\")
            banded = True
        else:
            points = series.points
            axes.plot([p[0] for p in points], [p[1] * factor for p in points], marker=marker, markersize=2.5,
                      linewidth=0.6, markerfacecolor="white", **look)
    if banded:
        axes.text(0.99, 0.03, "per day: lowest to highest, and mean", transform=axes.transAxes, ha="right",
                  va="bottom", fontsize=7, color="0.3")
    outside = [p for series in occurrences.values() for p in series.outside]
    if outside:
        axes.plot([p[0] for p in outside], [p[1] * factor for p in outside], linestyle="none", marker="X",
                  markersize=6, color="black", markerfacecolor="#d62728")
    axes.set_ylabel(label, fontsize=8)
    axes.set_title(name, fontsize=9, loc="left", y=1.0)  # a fixed place: placing it measures every tick
    axes.tick_params(labelsize=8)
    axes.grid(True, color="0.9", linewidth=0.5)


def safe_id(text: str) -> str:
    """The text as a fragment of an HTML id: letters, digits and hyphens."""
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower()
