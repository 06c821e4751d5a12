"""python3 -m benchsource.report: a self-contained HTML report (plots inline as SVG, no
file or address outside the page) of one recorded run (--run ID) or of a unit's or a
station's runs over time (--unit U / --station S), and with --pdf the same as a PDF: its
tables as pages, then its figures."""
from __future__ import annotations

import argparse
import html
import math
import sys
import warnings
from typing import Any, Iterable, List, Optional, Sequence, Set, Tuple

try:
    from . import plots
except ModuleNotFoundError as missing:
    if missing.name != "matplotlib" or __name__ != "__main__":
        raise
    sys.exit("benchsource: report: matplotlib is not installed; install Debian's python3-matplotlib "
             "(or pip install matplotlib)")
from ._version import __version__
from .results import ResultLine, Run, Store, StoreError, StoreWarning, TimeBound, visible_text

VERDICT_INCOMPLETE = plots.VERDICT_INCOMPLETE
STATUS_TEXTS = {"pass": "PASS", "fail": "FAIL ✗", "noreading": "NO READING (station fault)"}

# A table for the PDF: its title, headings, rows of texts, and the indexes of the failed rows.
PdfTable = Tuple[str, List[str], List[List[str]], Set[int]]
# What build returns: the page, its figures (matplotlib Figures) and its tables for the PDF.
Report = Tuple[str, List[Any], List[PdfTable]]

STYLE = """
body{font-family:sans-serif;margin:1.5em;color:#000;background:#fff;max-width:72em}
h1{font-size:1.4em}h2{font-size:1.15em;border-bottom:1px solid #000;margin-top:1.6em}
table{border-collapse:collapse;font-size:0.85em}td,th{border:1px solid #999;padding:2px 6px;text-align:left}
th{background:#eee}td.num{text-align:right;font-family:monospace}
.verdict{font-size:1.3em;font-weight:bold;padding:2px 10px;border:2px solid #000}
.verdict.fail,tr.fail td{font-weight:bold}.verdict.fail{border-width:4px;border-style:double}
tr.fail td{background:#fdd}tr.fail td.status{text-decoration:underline}
.bar{position:relative;width:16em;height:1.1em;border:1px solid #000;background:#fff}
.band{position:absolute;top:0;bottom:0;background:repeating-linear-gradient(45deg,#ddd 0 3px,#fff 3px 6px)}
.mark{position:absolute;top:-2px;bottom:-2px;width:3px;margin-left:-1px;background:#000}
tr.fail .mark{width:7px;margin-left:-3px;background:#c00;border:1px solid #000}
.over{position:absolute;top:20%;bottom:20%;background:repeating-linear-gradient(-45deg,#c00 0 2px,#fff 2px 4px)}
.verdict.aborted{border-style:dashed}tr.aborted td{font-style:italic;background:#eee}
.verdict.incomplete{border-style:dotted}tr.noreading td,tr.incomplete td{font-style:italic;background:#eee}
figure{margin:1em 0}figcaption{font-size:0.85em}svg{max-width:100%;height:auto}
"""


def esc(value: object) -> str:
    """The value's text, escaped for HTML, its control characters shown as \\xHH."""
    return html.escape(visible_text(str(value)), quote=True)


def margins(line: ResultLine) -> Optional[Tuple[float, float]]:
    """How far the value is from each limit, in per cent of the span between them."""
    span = line.high - line.low
    if not (math.isfinite(line.value) and math.isfinite(span)) or span <= 0:
        return None
    return 100.0 * (line.value - line.low) / span, 100.0 * (line.high - line.value) / span


def line_numbers(line: ResultLine) -> Tuple[str, str, str, str]:
    """The line's value, low and high limits in one engineering unit, and that unit."""
    return plots.engineering_row(line.unit, (line.value, line.low, line.high))


def margin_text(line: ResultLine) -> str:
    """A passing value's margins to its limits in per cent; a failing one's distance past
    the limit it crossed, in its unit."""
    where = margins(line)
    if where is None:
        return ""
    beyond = plots.beyond_limit(line)
    return beyond if beyond else f"{where[0]:.1f} % / {where[1]:.1f} %"


def bar(line: ResultLine) -> str:
    """The limits as a band, the value as a mark on it; a value outside them shrinks the
    band and the overshoot shows as a hatched stretch from the band to the mark."""
    where = margins(line)
    if where is None:
        return '<span>no reading</span>'
    low, high = min(line.low, line.value), max(line.high, line.value)
    pad = 0.125 * (high - low)  # 10 % of the bar either side of what it shows
    place = [100.0 * (v - low + pad) / (high - low + 2 * pad) for v in (line.low, line.high, line.value)]
    over = ""
    if line.value > line.high or line.value < line.low:
        start, end = sorted((place[2], place[1] if line.value > line.high else place[0]))
        over = f'<div class="over" style="left:{start:.1f}%;width:{end - start:.1f}%"></div>'
    return (f'<div class="bar" role="img" aria-label="{where[0]:.0f} % above low, {where[1]:.0f} % below high">'
            f'<div class="band" style="left:{place[0]:.1f}%;width:{place[1] - place[0]:.1f}%"></div>{over}'
            f'<div class="mark" style="left:{place[2]:.1f}%"></div></div>')


def page(title: str, body: str) -> str:
    """A whole HTML page: its content security policy lets it load nothing."""
    return (f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{esc(title)}</title>'
            f'<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'">'
            f'<style>{STYLE}</style></head><body>\n{body}\n</body></html>\n')


def table(headings: Iterable[str], rows: Iterable[str]) -> str:
    """An HTML table of the headings over rows already written as <tr> elements."""
    head = "".join(f"<th>{esc(h)}</th>" for h in headings)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{''.join(rows)}</tbody></table>"


def no_reading(line: ResultLine) -> bool:
    """The line's reading gave no value (the meter or the station failed, not the unit)."""
    return not math.isfinite(line.value)


def line_status(line: ResultLine) -> str:
    """A result line's row class: pass, fail, or noreading when it has no value."""
    return "pass" if line.passed else "noreading" if no_reading(line) else "fail"


def incomplete(run: Run) -> bool:
    """Some reading of the run gave none: a station fault, not a verdict on the unit."""
    return run.verdict == VERDICT_INCOMPLETE or run.failed_readings > 0


def verdict_counts(run: Run) -> Tuple[str, str]:
    """The verdict and the count of failed lines beside it, as the run's header gives them."""
    if run.aborted:
        return "ABORTED", (f"(stopped by a signal after {run.line_count} result lines, "
                           f"{run.failed_count} of them failed)")
    if incomplete(run):
        missing = sum(no_reading(line) for line in run.lines)
        failed = sum(line_status(line) == "fail" for line in run.lines)
        return "INCOMPLETE", (f"(station fault: {run.failed_readings} meter readings failed; "
                              f"{missing} of {run.line_count} result lines have no reading, {failed} failed)")
    return run.verdict.upper(), f"({run.failed_count} of {run.line_count} result lines failed)"


def verdict_class(run: Run) -> str:
    """The verdict box's class: the run's verdict, incomplete when a reading gave none."""
    return VERDICT_INCOMPLETE if incomplete(run) and not run.aborted else run.verdict


def run_header(run: Run) -> str:
    """A run's title, verdict and header table."""
    firmware = run.firmware
    fields = [("Unit", run.unit or "(none)"), ("Station", run.station), ("Operator", run.operator),
              ("Instrument ID", run.instrument),
              ("Firmware", f"{firmware['firmware']} · {firmware['application']} · {firmware['target']}"
                           f" · built {firmware['build_date']} {firmware['build_time']}"),
              ("Meter", run.meter or "(none)"), ("Started (UTC)", run.started), ("Ended (UTC)", run.ended),
              ("Kind", f"{run.kind} {run.selector}"), ("Software", run.software), ("Run", run.id)]
    rows = "".join(f"<tr><th>{esc(name)}</th><td>{esc(value)}</td></tr>" for name, value in fields)
    verdict, counts = verdict_counts(run)
    return (f'<h1>{esc(run.kind.capitalize())} run of unit {esc(run.unit or "(none)")}</h1>'
            f'<p>Verdict: <span class="verdict {esc(verdict_class(run))}">{esc(verdict)}</span> '
            f'{esc(counts)}</p><table>{rows}</table>')


def pdf_tables(run: Run) -> List[PdfTable]:
    """The header and the result lines as (title, headings, rows, failed rows) for the PDF."""
    header = [[name, str(value)] for name, value in (
        ("Verdict", " ".join(verdict_counts(run))),
        ("Unit", run.unit or "(none)"), ("Station", run.station), ("Operator", run.operator),
        ("Instrument ID", run.instrument), ("Meter", run.meter or "(none)"), ("Started (UTC)", run.started),
        ("Ended (UTC)", run.ended), ("Kind", f"{run.kind} {run.selector}"), ("Software", run.software),
        ("Run", run.id))]
    header += [[f"Firmware {key}", str(value)] for key, value in run.firmware.items()]
    lines: List[List[str]] = []
    failed: Set[int] = set()
    for index, line in enumerate(run.lines):
        value, low, high, unit = line_numbers(line)
        lines.append([str(line.position), line.group,
                      line.name + ("" if line.occurrence == 1 else f" #{line.occurrence}"), value, low, high, unit,
                      STATUS_TEXTS[line_status(line)].rstrip(" ✗"), margin_text(line)])
        if line_status(line) == "fail":
            failed.add(index)
    title = f"{run.kind.capitalize()} run of unit {run.unit or '(none)'}"
    return [(title, ["", ""], header, set()),
            ("Result lines", ["#", "group", "line", "value", "low", "high", "unit", "result", "margin"], lines, failed)]


def line_rows(run: Run) -> str:
    """The table of a run's result lines."""
    rows = []
    for line in run.lines:
        status = STATUS_TEXTS[line_status(line)]
        value, low, high, unit = line_numbers(line)
        rows.append(f'<tr class="{line_status(line)}" id="line-{line.position}">'
                    f'<td class="num">{line.position}</td><td>{esc(line.group)}</td><td>{esc(line.name)}'
                    f'{"" if line.occurrence == 1 else f" #{line.occurrence}"}</td>'
                    f'<td class="num">{esc(value)}</td><td class="num">{esc(low)}</td>'
                    f'<td class="num">{esc(high)}</td><td>{esc(unit)}</td>'
                    f'<td class="status">{status}</td><td class="num">{esc(margin_text(line))}</td>'
                    f'<td>{bar(line)}</td></tr>')
    return table(["#", "group", "line", "value", "low limit", "high limit", "unit", "result",
                  "margin to low / high, or past the limit", "value between the limits"], rows)


def ppm_table(run: Run) -> str:
    """Each range's linearity in parts per million of its full-scale span."""
    rows = []
    for sweep in run.sweeps:
        if "PPMFSR" in sweep.columns:
            values = [abs(v) for v in sweep.column("PPMFSR") if math.isfinite(v)]
            worst = max(values) if values else math.nan
            rows.append(f'<tr><td>{esc(sweep.name)}</td><td class="num">{esc(plots.significant(worst))}</td></tr>')
    return table(["range file", "largest |linearity| (ppm of full scale)"], rows) if rows else ""


def run_report(run: Run) -> Report:
    """The page of one run and its figures, in the order they appear."""
    figures: List[Any] = []
    parts = [run_header(run), "<h2>Result lines</h2>", line_rows(run)]
    ppm = ppm_table(run)
    if ppm:
        parts += ["<h2>Linearity per range</h2>", ppm]
    sweep_parts = []
    for index, sweep in enumerate(run.sweeps):
        figure = plots.sweep_figure(sweep, [line for line in run.lines if line.sweep == index])
        if figure is not None:
            figures.append(figure)
            sweep_parts.append(f'<figure id="sweep-{index}">{plots.to_svg(figure, f"s{index}")}'
                               f'<figcaption>{esc(sweep.group)}: {esc(sweep.name)}, {len(sweep.points)} points'
                               f'</figcaption></figure>')
    if sweep_parts:
        parts += ["<h2>Sweeps</h2>"] + sweep_parts
    return page(f"Run {run.id}", "\n".join(parts)), figures, pdf_tables(run)


def history_class(run: Run) -> str:
    """A run's row class in the history tables: pass, aborted, incomplete or fail."""
    return "pass" if run.verdict == "pass" else "aborted" if run.aborted else verdict_class(run)


def history_report(runs: Sequence[Run], subject: str) -> Report:
    """The page of runs over time (oldest first), its figures and its table for the PDF."""
    figures: List[Any] = []
    passed = sum(run.verdict == "pass" for run in runs)
    aborted = sum(run.aborted for run in runs)
    faulted = sum(history_class(run) == VERDICT_INCOMPLETE for run in runs)
    # A stopped run, or one whose station failed, counts neither way: the rates are of the
    # runs that judged their unit.
    stopped = (f", {aborted} aborted" if aborted else "") + (
        f", {faulted} incomplete (station fault)" if faulted else "")
    parts = [f"<h1>History of {esc(subject)}</h1>",
             f"<p>{len(runs)} runs, {passed} passed{stopped}, from {esc(runs[0].started)} to {esc(runs[-1].started)}"
             " (UTC)</p>"]
    figure = plots.yield_figure(runs)
    figures.append(figure)
    parts += ["<h2>Pass rate per day</h2>", f"<figure>{plots.to_svg(figure, 'yield')}</figure>",
              "<h2>Result lines across runs</h2>",
              "<p>Each value (#1, #2: the first and second line of that name in a run) with its limits (dashed)"
              f"{'; the runs with a station fault are left out' if faulted else ''}.</p>"]
    for index, (group, figure) in enumerate(plots.drift_figures(runs)):
        figures.append(figure)
        parts.append(f'<figure id="drift-{plots.safe_id(group)}">{plots.to_svg(figure, f"d{index}")}</figure>')
    rows = [f'<tr class="{history_class(run)}"><td>{esc(run.started)}</td>'
            f'<td>{esc(run.id)}</td><td>{esc(run.kind)} {run.selector}</td><td>{esc(history_class(run).upper())}</td>'
            f'<td class="num">{run.failed_count}/{run.line_count}</td></tr>' for run in runs]
    parts += ["<h2>Runs</h2>", table(["started (UTC)", "run", "kind", "verdict", "failed lines"], rows)]
    run_rows = [[run.started, run.id, f"{run.kind} {run.selector}", history_class(run).upper(),
                 f"{run.failed_count}/{run.line_count}"] for run in runs]
    failed = {index for index, run in enumerate(runs) if history_class(run) == "fail"}
    tables: List[PdfTable] = [(f"History of {subject}: runs",
                               ["started (UTC)", "run", "kind", "verdict", "failed lines"], run_rows, failed)]
    return page(f"History of {subject}", "\n".join(parts)), figures, tables


def write_pdf(path: str, figures: Iterable[Any], tables: Iterable[PdfTable] = ()) -> None:
    """The tables as pages, then the figures, into one PDF file."""
    from matplotlib.backends.backend_pdf import PdfPages
    with PdfPages(path) as pdf:
        for title, headings, rows, failed in tables:
            for sheet in plots.table_pages(title, headings, rows, failed):
                pdf.savefig(sheet)
        for figure in figures:
            pdf.savefig(figure, bbox_inches="tight")


def build(store: Store, run_id: Optional[str] = None, unit: Optional[str] = None, station: Optional[str] = None,
          kind: Optional[str] = None, since: TimeBound = None, until: TimeBound = None) -> Report:
    """(html, figures, tables) of one run, or of the runs of a unit or station; raises KeyError
    when none."""
    if run_id:
        return run_report(store.run(run_id))
    runs = store.runs(unit=unit, station=station, kind=kind, since=since, until=until, lines=True)
    if not runs:
        raise KeyError("no runs match")
    subject = " ".join(part for part in (f"unit {unit}" if unit else "", f"station {station}" if station else "")
                       if part) or "all units"
    return history_report(runs, subject)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; its exit status (2: no such store or run)."""
    summary = __doc__.split(": ", 1)[1] if __doc__ else None
    parser = argparse.ArgumentParser(prog="python3 -m benchsource.report", description=summary)
    parser.add_argument("--version", action="version", version=f"benchsource.report {__version__}")
    parser.add_argument("--store", help="SQLite file or postgresql:// URL (default: BENCHSOURCE_RESULTS or "
                                        "data/results.sqlite)")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--run", help="one run: its id or a unique leading part of it")
    what.add_argument("--unit", help="the runs of this unit over time")
    what.add_argument("--station", help="the runs of this station over time")
    parser.add_argument("--kind", help="only runs of this kind (history)")
    parser.add_argument("--since", help="started at or after (UTC, history)")
    parser.add_argument("--until", help="started before (UTC, history)")
    parser.add_argument("-o", "--output", default="report.html", help="the HTML file (default report.html)")
    parser.add_argument("--pdf", help="also write the report to this PDF file")
    options = parser.parse_args(argv)
    failure = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", StoreWarning)
        try:
            with Store(options.store) as store:
                text, figures, tables = build(store, options.run, options.unit, options.station, options.kind,
                                              options.since, options.until)
        except (StoreError, KeyError) as error:
            failure = error.args[0]
    for warning in caught:  # the rows left out are named; other warnings go on as they came
        if issubclass(warning.category, StoreWarning):
            print(f"benchsource: report: {warning.message}", file=sys.stderr)
        else:
            warnings.showwarning(warning.message, warning.category, warning.filename, warning.lineno)
    if failure is not None:
        print(f"benchsource: report: {failure}", file=sys.stderr)
        return 2
    with open(options.output, "w", encoding="utf-8") as output:
        output.write(text)
    if options.pdf:
        write_pdf(options.pdf, figures, tables)
    return 0


if __name__ == "__main__":
    sys.exit(main())
