"""The line's figures drawn: matplotlib Figures of benchresults' figures as they came
(its yield rows, Pareto rows, histogram bins and control chart points), readable in black
and white. Nothing is computed here but where things go on the page."""
from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence

from matplotlib.figure import Figure

from .line_figures import ALL_STATIONS
from .line_figures import Figure as Table
from .plots import literal_texts

MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*", "<", ">")
MOST_PARETO_BARS = 15
MOST_TICKS = 15


def _percent(value: Optional[float]) -> float:
    return 0.0 if value is None else float(value)


@literal_texts
def yield_stations_figure(rows: Sequence[Dict[str, Any]]) -> Figure:
    """Yield and first-pass yield of each station over the period, the line's last."""
    figure = Figure(figsize=(8.5, 2.8))
    figure.subplots_adjust(left=0.08, right=0.98, bottom=0.3, top=0.88)
    axes = figure.add_subplot()
    names = [row["station"] for row in rows]
    places = range(len(rows))
    axes.bar([p - 0.2 for p in places], [_percent(row["yield_percent"]) for row in rows], width=0.4,
             color="0.75", edgecolor="black", hatch="..", label="yield")
    axes.bar([p + 0.2 for p in places], [_percent(row["first_pass_yield_percent"]) for row in rows], width=0.4,
             color="white", edgecolor="black", hatch="//", label="first-pass yield")
    axes.set_xticks(list(places), names, rotation=30, ha="right", fontsize=7)
    axes.set_ylim(0, 110)
    axes.set_ylabel("runs passed (%)")
    axes.legend(fontsize=7, loc="lower right")
    axes.set_title("Yield per station over the period", fontsize=10)
    return figure


@literal_texts
def yield_buckets_figure(rows: Sequence[Dict[str, Any]], by: str) -> Figure:
    """Each station's yield per day or shift, one marker a station, the line's as a bold line."""
    buckets = sorted({row["bucket"] for row in rows})
    where = {bucket: i for i, bucket in enumerate(buckets)}
    stations = list(dict.fromkeys(row["station"] for row in rows))
    figure = Figure(figsize=(8.5, 3.2))
    figure.subplots_adjust(left=0.08, right=0.8, bottom=0.3, top=0.9)
    axes = figure.add_subplot()
    for index, station in enumerate(stations):
        points = [(where[row["bucket"]], row["yield_percent"]) for row in rows
                  if row["station"] == station and row["yield_percent"] is not None]
        look: Dict[str, Any] = ({"color": "black", "linewidth": 2.0} if station == ALL_STATIONS else
                                {"color": "0.5", "linewidth": 0.7, "marker": MARKERS[index % len(MARKERS)],
                                 "markersize": 3, "markerfacecolor": "white"})
        axes.plot([p[0] for p in points], [p[1] for p in points], label=station, **look)
    step = max(1, len(buckets) // MOST_TICKS)
    axes.set_xticks(range(0, len(buckets), step), buckets[::step], rotation=30, ha="right", fontsize=7)
    axes.set_ylim(0, 105)
    axes.set_ylabel("runs passed (%)")
    axes.set_xlabel(f"{by} (UTC)")
    axes.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    axes.set_title(f"Yield per {by}", fontsize=10)
    return figure


@literal_texts
def pareto_figure(pareto: Table) -> Figure:
    """The most failing lines' failures as bars, the cumulative share as a line."""
    rows = pareto["rows"][:MOST_PARETO_BARS]
    figure = Figure(figsize=(8.5, 3.4))
    figure.subplots_adjust(left=0.08, right=0.92, bottom=0.45, top=0.9)
    axes = figure.add_subplot()
    places = list(range(len(rows)))
    axes.bar(places, [row["failures"] for row in rows], color="0.75", edgecolor="black", hatch="..")
    axes.set_xticks(places, [row["name"] for row in rows], rotation=35, ha="right", fontsize=7)
    axes.set_ylabel("failures")
    share = axes.twinx()
    share.plot(places, [_percent(row["cumulative_percent"]) for row in rows], color="black", marker="o",
               markersize=3, linestyle="--")
    share.set_ylim(0, 105)
    share.set_ylabel("cumulative (%)")
    axes.set_title("Failing lines (Pareto)", fontsize=10)
    return figure


def _limit_lines(axes: Any, facts: Dict[str, Any], vertical: bool) -> None:
    for key in ("low", "high"):
        if facts.get(key) is not None:
            draw = axes.axvline if vertical else axes.axhline
            draw(facts[key], color="black", linestyle="--", linewidth=1.0)


@literal_texts
def histogram_figure(histogram: Table) -> Figure:
    """The line's bins as benchresults counted them, its limits as dashed lines."""
    rows = histogram["rows"]
    facts = histogram["facts"]
    figure = Figure(figsize=(4.2, 2.6))
    figure.subplots_adjust(left=0.14, right=0.97, bottom=0.2, top=0.88)
    axes = figure.add_subplot()
    axes.bar([row["from"] for row in rows], [row["count"] for row in rows],
             width=[row["to"] - row["from"] for row in rows], align="edge", color="0.8", edgecolor="black")
    _limit_lines(axes, facts, True)
    axes.set_ylabel("runs", fontsize=8)
    axes.tick_params(labelsize=7)
    axes.set_title(f"{facts['name']}: histogram, limits dashed", fontsize=8, loc="left")
    return figure


@literal_texts
def chart_figure(chart: Table) -> Figure:
    """The individuals chart: each value in run order, the centre and the control limits
    (±3 sigma, dotted); the points a rule flags crossed."""
    rows = chart["rows"]
    facts = chart["facts"]
    figure = Figure(figsize=(8.5, 2.6))
    figure.subplots_adjust(left=0.08, right=0.98, bottom=0.15, top=0.88)
    axes = figure.add_subplot()
    places = list(range(len(rows)))
    axes.plot(places, [row["value"] for row in rows], color="0.4", linewidth=0.6, marker="o", markersize=2)
    flagged: List[int] = [i for i, row in enumerate(rows) if row["rules"]]
    axes.plot(flagged, [rows[i]["value"] for i in flagged], linestyle="none", marker="x", markersize=7,
              color="black", label="flagged by a rule")
    axes.axhline(facts["centre"], color="black", linewidth=1.0)
    for key in ("upper control limit", "lower control limit"):
        if facts.get(key) is not None:
            axes.axhline(facts[key], color="black", linestyle=":", linewidth=1.0)
    axes.set_xlabel("run, in order of start", fontsize=8)
    axes.tick_params(labelsize=7)
    if flagged:
        axes.legend(fontsize=7, loc="upper right")
    axes.set_title(f"{facts['name']}: individuals chart (centre, ±3σ dotted)", fontsize=8, loc="left")
    return figure
