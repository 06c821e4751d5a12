"""python3 -m benchsource.report --line: the figures of a line of stations over a period as
one self-contained HTML page (and with --pdf the same page printed by Chromium), each
figure as benchresults computes it in the store's engine."""
from __future__ import annotations

import argparse
import base64
import math
import sys
from typing import Any, Callable, Dict, List, Optional, Sequence

from markupsafe import Markup

from . import line_plots, plots
from .line_figures import BUCKETS, KINDS, TOP_LINES, Figures, FiguresError, LineView, Scope, find_benchresults, \
    line_view
from .report import CHROMIUM_VARIABLE, ReportError, chromium_or_fail, render, write_pdf

Plot = Callable[..., Any]  # what draws one matplotlib Figure


def number(value: Any) -> str:
    """A figure's number as the page writes it: whole numbers as they are, others to five
    significant digits; none as a dash."""
    if value is None or isinstance(value, float) and math.isnan(value):
        return "–"
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value)
    return plots.significant(float(value))


def period_text(scope: Scope) -> str:
    if scope.since and scope.until:
        return f"from {scope.since} to {scope.until} (UTC)"
    if scope.since:
        return f"from {scope.since} (UTC) on"
    return f"until {scope.until} (UTC)" if scope.until else "all recorded runs"


def stations_text(view: LineView) -> str:
    return ", ".join(view.stations) if view.stations else "every station"


def pivot(view: LineView) -> Dict[str, Any]:
    """The yield per bucket as a table: a row per bucket, a column per station."""
    rows = view.yield_buckets["rows"]
    stations = list(dict.fromkeys(row["station"] for row in rows))
    cells: Dict[str, Dict[str, Dict[str, Any]]] = {}
    for row in rows:
        cells.setdefault(row["bucket"], {})[row["station"]] = row
    return {"stations": stations, "buckets": [(bucket, cells[bucket]) for bucket in sorted(cells)]}


class Drawn:
    """The page's plots as it shows them: inline SVG, or images of data: URLs for a page
    whose policy allows no inline style."""

    def __init__(self, as_images: bool):
        self.as_images = as_images
        self.count = 0

    def __call__(self, draw: Plot, alt: str, *arguments: Any) -> Markup:
        self.count += 1
        svg = plots.to_svg(draw(*arguments), f"l{self.count}")
        if not self.as_images:
            return Markup(svg)
        encoded = base64.b64encode(svg.encode("utf-8")).decode("ascii")
        return Markup('<img alt="{}" src="data:image/svg+xml;base64,{}">').format(alt, encoded)


def body(view: LineView, as_images: bool = False) -> Markup:
    """The figures' part of the page, for the report and the station alike."""
    drawn = Drawn(as_images)
    return Markup(render("line_body.html", view=view, pivot=pivot(view), number=number, drawn=drawn,
                         line_plots=line_plots, period=period_text(view.scope), stations=stations_text(view)))


def heading(view: LineView) -> str:
    return f"Line report: {view.scope.kind} runs of {stations_text(view)}"


def line_page(view: LineView) -> str:
    title = heading(view)
    return render("line.html", title=title, heading=title, body=body(view),
                  running={"title": title, "verdict": period_text(view.scope),
                           "footer": f"{view.scope.kind} runs, {period_text(view.scope)}"})


def parser() -> argparse.ArgumentParser:
    made = argparse.ArgumentParser(prog="python3 -m benchsource.report --line",
                                   description=__doc__.split(": ", 1)[1] if __doc__ else None)
    made.add_argument("--line", action="store_true", help=argparse.SUPPRESS)  # in prog: it chose this parser
    made.add_argument("--store", help="SQLite file or postgresql:// URL (default: BENCHSOURCE_RESULTS or "
                                      "data/results.sqlite)")
    made.add_argument("--since", default="", help="started at or after (UTC, e.g. 2026-01-01)")
    made.add_argument("--until", default="", help="started before (UTC)")
    made.add_argument("--station", action="append", default=[], help="a station of the line (repeatable; "
                                                                     "default every station)")
    made.add_argument("--kind", default="basic", choices=KINDS, help="the runs' kind (default basic)")
    made.add_argument("--by", default="day", choices=BUCKETS, help="yield per day (default) or shift")
    made.add_argument("--shift-hours", default="", help="the hours (UTC) shifts start at (default 6,14,22)")
    made.add_argument("--result-line", action="append", default=[], metavar="NAME",
                      help="a result line to show besides the Pareto's top ones (repeatable)")
    made.add_argument("--top", type=int, default=TOP_LINES, choices=range(0, 21), metavar="N",
                      help=f"how many of the Pareto's lines to show (0 to 20, default {TOP_LINES})")
    made.add_argument("--benchresults", help="the benchresults program (default: beside benchrun, else on PATH)")
    made.add_argument("-o", "--output", default="report.html", help="the HTML file (default report.html)")
    made.add_argument("--pdf", help=f"also print the page to this PDF file with Chromium ({CHROMIUM_VARIABLE}, "
                                    "else chromium on PATH)")
    return made


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; its exit status (2: a usage or store error, no run, or no PDF)."""
    options = parser().parse_args(argv)
    try:
        chromium = chromium_or_fail() if options.pdf else None  # said before any work
        figures = Figures(find_benchresults(options.benchresults), options.store)
        view = line_view(figures, Scope(options.kind, options.since, options.until), options.station, options.by,
                         options.shift_hours, options.result_line, options.top)
        page = line_page(view)
        with open(options.output, "w", encoding="utf-8") as output:
            output.write(page)
        if options.pdf:
            write_pdf(options.pdf, page, chromium)
    except (FiguresError, ReportError) as error:
        print(f"benchsource: report: {error.args[0]}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"benchsource: report: cannot write {options.output}: {error.strerror}", file=sys.stderr)
        return 2
    return 0


def wants_line(argv: List[str]) -> bool:
    """Whether the command line asks for the line's report (its options are its own)."""
    return "--line" in argv
