"""python3 -m benchsource.report: a self-contained HTML report (plots inline as SVG, no
file or address outside the page) of one recorded run (--run ID) or of a unit's or a
station's runs over time (--unit U / --station S), and with --pdf the same page as a PDF,
printed by Chromium."""
# --certificate --unit U makes a unit's calibration certificate instead (certificate.py).
from __future__ import annotations

import argparse
import functools
import html
import math
import os
import shutil
import subprocess
import sys
import tempfile
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

try:
    import jinja2
    from markupsafe import Markup

    from . import plots, trends
except ModuleNotFoundError as missing:
    if missing.name not in ("matplotlib", "jinja2", "markupsafe") or __name__ != "__main__":
        raise
    package = "matplotlib" if missing.name == "matplotlib" else "jinja2"
    sys.exit(f"benchsource: report: {package} is not installed; install Debian's python3-{package} "
             f"(or pip install {package})")
from ._version import __version__
from .results import ResultLine, Run, Store, StoreError, StoreWarning, TimeBound, visible_text

VERDICT_INCOMPLETE = plots.VERDICT_INCOMPLETE
STATUS_TEXTS = {"pass": "PASS", "fail": "FAIL ✗", "noreading": "NO READING (station fault)",
                "indeterminate": "INDETERMINATE ?"}
DECISION_RULES = {"simple": "simple: a value within its limits passes",
                  "guarded": "guarded: a value within the meter's uncertainty (k = 2) of a limit is indeterminate"}
SHORT_HASH = 12  # hex digits of a SHA-256 that a page shows; the whole one is in its title
# What build returns: the page and its figures (matplotlib Figures), in the page's order.
Report = Tuple[str, List[Any]]
TEMPLATES = Path(__file__).resolve().parent / "templates" / "report"
# The setting that names the Chromium the PDF is printed with; else chromium on PATH.
CHROMIUM_VARIABLE = "BENCHSOURCE_CHROMIUM"
CHROMIUM_NAMES = ("chromium", "chromium-browser")
# The browser prints a page of its own file with nothing to fetch; its services stay off
# and no host name resolves, so nothing leaves the machine.
CHROMIUM_OPTIONS = ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-default-browser-check",
                    "--host-resolver-rules=MAP * ~NOTFOUND", "--no-pdf-header-footer")
CSS_ESCAPED = frozenset("\"'\\<>&")
PRINT_TIMEOUT = 300.0  # seconds: a browser that hangs is a failure, not a wait without end


class ReportError(Exception):
    """What stops the report, said in one line."""


def esc(value: object) -> str:
    """The value's text, escaped for HTML, its control characters shown as \\xHH."""
    return html.escape(visible_text(str(value)), quote=True)


def shown(value: object) -> Markup:
    """What a template writes for a value: markup as it is, any other value as its text."""
    return value if isinstance(value, Markup) else Markup(esc(value))


def css_string(value: object) -> Markup:
    """The value's text as a CSS string: its quotes, backslashes and the characters of
    markup escaped, so that no text ends the string or the style sheet."""
    text = visible_text(str(value))
    return Markup('"' + "".join(f"\\{ord(c):06x}" if c in CSS_ESCAPED else c for c in text) + '"')


@functools.lru_cache(maxsize=1)
def templates() -> jinja2.Environment:
    """The report's templates: whatever a value holds, it is written as text (escaped,
    its control characters as \\xHH); only the page's own markup is markup."""
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), autoescape=True,
                                     undefined=jinja2.StrictUndefined, finalize=shown, keep_trailing_newline=True)
    environment.filters["css_string"] = css_string
    return environment


def render(name: str, **context: Any) -> str:
    return templates().get_template(name).render(**context)


def margins(line: ResultLine) -> Optional[Tuple[float, float]]:
    """How far the value is from each limit, in per cent of the span between them."""
    span = line.high - line.low
    if not (math.isfinite(line.value) and math.isfinite(span)) or span <= 0:
        return None
    return 100.0 * (line.value - line.low) / span, 100.0 * (line.high - line.value) / span


def line_numbers(line: ResultLine) -> Tuple[str, str, str, str]:
    """The line's value, low and high limits in one engineering unit, and that unit."""
    return plots.engineering_row(line.unit, (line.value, line.low, line.high))


def in_unit_of(value: float, unit: str, shown: Sequence[float]) -> str:
    """The value in the engineering unit that the numbers shown beside it are written in;
    empty when it is not a number."""
    if not math.isfinite(value):
        return ""
    factor, _ = plots.engineering_unit(unit, max([abs(v) for v in shown if math.isfinite(v)] + [0.0]))
    return plots.significant(value / factor)


def uncertainty_text(line: ResultLine) -> str:
    """The line's expanded uncertainty in its value's unit; empty when it has none."""
    return in_unit_of(line.uncertainty, line.unit, (line.value, line.low, line.high))


def margin_text(line: ResultLine, run: Run) -> str:
    """A passing value's margins to its limits in per cent; a failing one's distance past
    the limit it crossed, in its unit; nothing for a line with no reading."""
    where = margins(line)
    if where is None or no_reading(line, run):
        return ""
    beyond = plots.beyond_limit(line)
    return beyond if beyond else f"{where[0]:.1f} % / {where[1]:.1f} %"


@dataclass(frozen=True)
class Bar:
    """Where a value sits between its limits, in per cent of the bar's width."""
    label: str
    band_left: str
    band_width: str
    mark: str
    over_left: str = ""
    over_width: str = ""
    uncertainty_left: str = ""  # the value's uncertainty either side of the mark
    uncertainty_width: str = ""


def bar(line: ResultLine, run: Run) -> Optional[Bar]:
    """The limits as a band, the value as a mark on it; a value outside them shrinks the
    band and the overshoot shows as a hatched stretch from the band to the mark. None for
    a line with no reading."""
    where = margins(line)
    if where is None or no_reading(line, run):
        return None
    low, high = min(line.low, line.value), max(line.high, line.value)
    pad = 0.125 * (high - low)  # 10 % of the bar either side of what it shows
    place = [100.0 * (v - low + pad) / (high - low + 2 * pad) for v in (line.low, line.high, line.value)]
    over = ("", "")
    if line.value > line.high or line.value < line.low:
        start, end = sorted((place[2], place[1] if line.value > line.high else place[0]))
        over = (f"{start:.1f}", f"{end - start:.1f}")
    spread = ("", "")
    if math.isfinite(line.uncertainty) and line.uncertainty > 0:
        left, right = (max(0.0, min(100.0, place[2] + side * 100.0 * line.uncertainty / (high - low + 2 * pad)))
                       for side in (-1, 1))
        spread = (f"{left:.1f}", f"{right - left:.1f}")
    return Bar(f"{where[0]:.0f} % above low, {where[1]:.0f} % below high", f"{place[0]:.1f}",
               f"{place[1] - place[0]:.1f}", f"{place[2]:.1f}", *over, *spread)


def incomplete(run: Run) -> bool:
    """Some reading of the run gave none: a station fault, not a verdict on the unit."""
    return run.verdict == VERDICT_INCOMPLETE or run.failed_readings > 0


def no_reading(line: ResultLine, run: Run) -> bool:
    """The line has no reading to judge the unit by: it has no value, or it failed in a run
    whose readings failed (a failed reading reads as 0 V, and the store does not say which
    lines it went into), so the meter or the station failed, not the unit."""
    return not math.isfinite(line.value) or not line.passed and incomplete(run)


def line_status(line: ResultLine, run: Run) -> str:
    """A result line's row class: pass, fail, noreading when it has no reading, or
    indeterminate when its value lies within the meter's uncertainty of a limit."""
    if line.decision == "indeterminate" and not no_reading(line, run):
        return "indeterminate"
    return "pass" if line.passed else "noreading" if no_reading(line, run) else "fail"


def verdict_counts(run: Run) -> Tuple[str, str]:
    """The verdict and the count of failed lines beside it, as the run's header gives them."""
    if run.aborted:
        return "ABORTED", (f"(stopped by a signal after {run.line_count} result lines, "
                           f"{run.failed_count} of them failed)")
    if incomplete(run):
        missing = sum(no_reading(line, run) for line in run.lines)
        failed = sum(line_status(line, run) == "fail" for line in run.lines)
        return "INCOMPLETE", (f"(station fault: {run.failed_readings} meter readings failed; "
                              f"{missing} of {run.line_count} result lines have no reading, {failed} failed)")
    undecided = sum(line_status(line, run) == "indeterminate" for line in run.lines)
    return run.verdict.upper(), (f"({run.failed_count} of {run.line_count} result lines failed"
                                 + (f", {undecided} indeterminate)" if undecided else ")"))


def verdict_class(run: Run) -> str:
    """The verdict box's class: the run's verdict, incomplete when a reading gave none."""
    return VERDICT_INCOMPLETE if incomplete(run) and not run.aborted else run.verdict


def run_heading(run: Run) -> str:
    return f"{run.kind.capitalize()} run of unit {run.unit or '(none)'}"


def header_fields(run: Run) -> List[Tuple[str, object]]:
    """The run's header, one (label, value) a row."""
    firmware = run.firmware
    return [("Unit", run.unit or "(none)"), ("Station", run.station), ("Operator", run.operator),
            ("Instrument ID", run.instrument),
            ("Firmware", f"{firmware['firmware']} · {firmware['application']} · {firmware['target']}"
                         f" · built {firmware['build_date']} {firmware['build_time']}"),
            ("Meter", run.meter or "(none)"), ("Started (UTC)", run.started), ("Ended (UTC)", run.ended),
            ("Kind", f"{run.kind} {run.selector}"), ("Software", run.software), ("Run", run.id),
            *basis_fields(run)]


def hashed(name: str, sha256: str) -> Markup:
    """A name with the short form of its content's hash, the whole hash in its title."""
    return Markup(f'{esc(name)} · <span class="hash" title="{esc(sha256)}">{esc(sha256[:SHORT_HASH])}</span>')


def overdue_badge() -> Markup:
    return Markup('<span class="badge overdue">OVERDUE</span>')


def meter_record(run: Run) -> Markup:
    """The meter's asset record as one text, OVERDUE beside it when the run was."""
    text = esc(f"{run.meter_asset} · model {run.meter_asset_model} · calibrated {run.meter_calibrated}"
               f" · due {run.meter_due}")
    return Markup(text + (" " + overdue_badge() if run.meter_overdue else ""))


def basis_fields(run: Run) -> List[Tuple[str, object]]:
    """What judged and ran the run, the rows it has: none for a run recorded without them."""
    fields: List[Tuple[str, object]] = []
    if run.limit_set_sha256:
        fields.append(("Limit set", hashed(run.limit_set, run.limit_set_sha256)))
    if run.plan:
        fields.append(("Plan", hashed(run.plan, run.plan_sha256)))
    if run.meter_asset:
        fields.append(("Meter record", meter_record(run)))
    if run.decision_rule:
        fields.append(("Decision rule", DECISION_RULES.get(run.decision_rule, run.decision_rule)))
    return fields


def line_row(line: ResultLine, run: Run) -> Dict[str, object]:
    """What a result line's row shows."""
    value, low, high, unit = line_numbers(line)
    status = line_status(line, run)
    uncertainty = "" if status == "noreading" else uncertainty_text(line)
    return {"status": status, "position": line.position, "group": line.group,
            "name": line.name + ("" if line.occurrence == 1 else f" #{line.occurrence}"), "value": value,
            "uncertainty": f"U = {uncertainty}{plots.GROUPING}{unit}" if uncertainty else "",
            "low": low, "high": high, "unit": unit, "result": STATUS_TEXTS[status],
            "margin": margin_text(line, run), "bar": bar(line, run)}


def linearity_rows(run: Run) -> List[Tuple[str, str]]:
    """Each range's largest linearity in parts per million of its full-scale span."""
    rows = []
    for sweep in run.sweeps:
        if "PPMFSR" in sweep.columns:
            values = [abs(v) for v in sweep.column("PPMFSR") if math.isfinite(v)]
            rows.append((sweep.name, plots.significant(max(values) if values else math.nan)))
    return rows


def run_report(run: Run) -> Report:
    """The page of one run and its figures, in the order they appear."""
    figures: List[Any] = []
    sweeps = []
    for index, sweep in enumerate(run.sweeps):
        figure = plots.sweep_figure(sweep, [line for line in run.lines if line.sweep == index], incomplete(run))
        if figure is not None:
            figures.append(figure)
            sweeps.append({"index": index, "svg": Markup(plots.to_svg(figure, f"s{index}")),
                           "caption": f"{sweep.group}: {sweep.name}, {len(sweep.points)} points"})
    verdict, counts = verdict_counts(run)
    heading = run_heading(run)
    page = render("run.html", title=f"{heading}, run {run.id}", heading=heading, verdict=verdict,
                  verdict_class=verdict_class(run), counts=counts, fields=header_fields(run),
                  rows=[line_row(line, run) for line in run.lines], linearity=linearity_rows(run), sweeps=sweeps,
                  running={"title": heading, "verdict": verdict, "footer": f"Run {run.id}, started {run.started} (UTC)"})
    return page, figures


def history_class(run: Run) -> str:
    """A run's row class in the history tables: pass, aborted, incomplete or fail."""
    return "pass" if run.verdict == "pass" else "aborted" if run.aborted else verdict_class(run)


def limit_set_changes(runs: Sequence[Run]) -> Dict[str, Markup]:
    """By run id, what the runs before it were judged by, for each run whose limit set
    differs from the last one recorded before it (runs recorded without one are passed over)."""
    changes: Dict[str, Markup] = {}
    before: Optional[Run] = None
    for run in runs:
        if not run.limit_set_sha256:
            continue
        if before is not None and run.limit_set_sha256 != before.limit_set_sha256:
            changes[run.id] = Markup(f"Limit set changed: {hashed(before.limit_set, before.limit_set_sha256)} → "
                                     f"{hashed(run.limit_set, run.limit_set_sha256)}")
        before = run
    return changes


def history_report(runs: Sequence[Run], subject: str, lines: Optional[trends.Groups] = None) -> Report:
    """The page of runs over time (oldest first) and its figures; lines: their result
    lines' series when the runs were read without them."""
    figures: List[Any] = []
    passed = sum(run.verdict == "pass" for run in runs)
    aborted = sum(run.aborted for run in runs)
    faulted = sum(history_class(run) == VERDICT_INCOMPLETE for run in runs)
    # A stopped run, or one whose station failed, counts neither way: the rates are of the
    # runs that judged their unit.
    stopped = (f", {aborted} aborted" if aborted else "") + (
        f", {faulted} incomplete (station fault)" if faulted else "")
    figure = plots.yield_figure(runs)
    figures.append(figure)
    yield_svg = Markup(plots.to_svg(figure, "yield"))
    changes = limit_set_changes(runs)
    marks = [run.started_at for run in runs if run.id in changes]
    drifts = []
    for index, (group, figure) in enumerate(plots.drift_figures(runs, lines, marks)):
        figures.append(figure)
        drifts.append({"id": plots.safe_id(group), "svg": Markup(plots.to_svg(figure, f"d{index}"))})
    # Written as the page is rendered: a long history's rows are not all held at once.
    rows = ({"status": history_class(run), "started": run.started, "id": run.id, "kind": f"{run.kind} {run.selector}",
             "verdict": history_class(run).upper(), "failed": f"{run.failed_count}/{run.line_count}",
             "limit_set": hashed(run.limit_set, run.limit_set_sha256) if run.limit_set_sha256 else "",
             "change": changes.get(run.id)} for run in runs)
    page = render("history.html", title=f"History of {subject}", subject=subject, runs=runs, passed=passed,
                  stopped=stopped, faulted=faulted, yield_svg=yield_svg, drifts=drifts, rows=rows,
                  changes=len(changes), basis=any(run.limit_set_sha256 for run in runs),
                  running={"title": f"History of {subject}", "verdict": f"{len(runs)} runs, {passed} passed",
                           "footer": f"From {runs[0].started} to {runs[-1].started} (UTC)"})
    return page, figures


def find_chromium() -> Optional[str]:
    """The Chromium the setting names, else the one on PATH; None when there is none."""
    named = os.environ.get(CHROMIUM_VARIABLE)
    if named:
        found = shutil.which(named)
        if found is None:
            raise ReportError(f"{CHROMIUM_VARIABLE} names no program to run: {visible_text(named)}")
        return found
    return next(filter(None, map(shutil.which, CHROMIUM_NAMES)), None)


def chromium_or_fail() -> str:
    chromium = find_chromium()
    if chromium is None:
        raise ReportError(f"no Chromium to print the PDF with; install Debian's chromium "
                          f"(or name one in {CHROMIUM_VARIABLE})")
    return chromium


def write_pdf(path: str, page: str, chromium: Optional[str] = None) -> None:
    """The page printed to a PDF file by Chromium (headless, a fresh profile of its own)."""
    chromium = chromium or chromium_or_fail()
    folder = tempfile.mkdtemp(prefix="benchsource-report.")
    try:
        source, printed, profile = Path(folder, "report.html"), Path(folder, "report.pdf"), Path(folder, "profile")
        source.write_text(page, encoding="utf-8")
        arguments = [chromium, *CHROMIUM_OPTIONS, f"--user-data-dir={profile}", f"--print-to-pdf={printed}",
                     source.as_uri()]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        # The browser is a program of its own: runtimes preloaded into this interpreter
        # (a sanitized build's) are not for it; what it keeps beside the profile (its crash
        # database, caches) stays in the folder too, out of the user's home.
        environment = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        environment.update(XDG_CONFIG_HOME=str(Path(folder, "config")), XDG_CACHE_HOME=str(Path(folder, "cache")))
        try:
            done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  errors="replace", env=environment, timeout=PRINT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise ReportError(f"Chromium did not print the PDF within {PRINT_TIMEOUT:.0f} s") from None
        except OSError as error:
            raise ReportError(f"cannot run {chromium}: {error.strerror}") from None
        if done.returncode != 0 or not printed.is_file() or printed.stat().st_size == 0:
            last = [line for line in done.stderr.splitlines() if line.strip()][-1:] or ["no message"]
            raise ReportError(f"Chromium could not print the PDF (exit status {done.returncode}): "
                              f"{visible_text(last[0])}")
        try:
            shutil.copyfile(printed, path)
        except OSError as error:
            raise ReportError(f"cannot write {path}: {error.strerror}") from None
    finally:
        # The browser's helpers may still be writing their last files as it ends.
        shutil.rmtree(folder, ignore_errors=True)


def build(store: Store, run_id: Optional[str] = None, unit: Optional[str] = None, station: Optional[str] = None,
          kind: Optional[str] = None, since: TimeBound = None, until: TimeBound = None) -> Report:
    """(html, figures) of one run, or of the runs of a unit or station; raises KeyError
    when none."""
    if run_id:
        return run_report(store.run(run_id))
    # A long history's lines are summed up per day by the store: only a few hundred runs
    # are read with their lines.
    runs = store.runs(unit=unit, station=station, kind=kind, since=since, until=until)
    if not runs:
        raise KeyError("no runs match")
    lines = None
    if len(runs) > trends.MOST_POINTS_DRAWN:
        lines = trends.from_store(store, runs, unit=unit, station=station, kind=kind, since=since, until=until)
    else:
        store.with_lines(runs, unit=unit, station=station, kind=kind, since=since, until=until)
    subject = " ".join(part for part in (f"unit {unit}" if unit else "", f"station {station}" if station else "")
                       if part) or "all units"
    return history_report(runs, subject, lines)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; its exit status (2: no such store or run, or no PDF printed; 1: a
    certificate refused)."""
    argv = sys.argv[1:] if argv is None else list(argv)
    from . import line_report
    if line_report.wants_line(argv):  # the line's report has options of its own
        return line_report.main(argv)
    summary = __doc__.split(": ", 1)[1] if __doc__ else None
    parser = argparse.ArgumentParser(prog="python3 -m benchsource.report", description=summary)
    parser.add_argument("--version", action="version", version=f"benchsource.report {__version__}")
    parser.add_argument("--store", help="SQLite file or postgresql:// URL (default: BENCHSOURCE_RESULTS or "
                                        "data/results.sqlite)")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--run", help="one run: its id or a unique leading part of it")
    what.add_argument("--line", action="store_true", help="a line's figures over a period (see --line --help)")
    what.add_argument("--unit", help="the runs of this unit over time")
    what.add_argument("--station", help="the runs of this station over time")
    parser.add_argument("--kind", help="only runs of this kind (history)")
    parser.add_argument("--since", help="started at or after (UTC, history)")
    parser.add_argument("--until", help="started before (UTC, history)")
    parser.add_argument("-o", "--output", default="report.html", help="the HTML file (default report.html)")
    parser.add_argument("--pdf", help=f"also print the page to this PDF file with Chromium ({CHROMIUM_VARIABLE}, "
                                      "else chromium on PATH)")
    from . import certificate  # it builds on this module
    certificate.add_arguments(parser)
    options = parser.parse_args(argv)
    certificate.check_arguments(parser, options)
    failure = None
    status = 2
    chromium = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", StoreWarning)
        try:
            # No browser, no PDF: said before any work, and nothing is written.
            chromium = chromium_or_fail() if options.pdf else None
            with Store(options.store) as store:
                text = certificate.from_options(store, options) if options.certificate else build(
                    store, options.run, options.unit, options.station, options.kind, options.since, options.until)[0]
        except (StoreError, KeyError, ReportError, certificate.CertificateRefused) as error:
            failure = error.args[0]
            status = getattr(error, "status", status)
    for warning in caught:  # the rows left out are named; other warnings go on as they came
        if issubclass(warning.category, StoreWarning):
            print(f"benchsource: report: {warning.message}", file=sys.stderr)
        else:
            warnings.showwarning(warning.message, warning.category, warning.filename, warning.lineno)
    if failure is None:
        with open(options.output, "w", encoding="utf-8") as output:
            output.write(text)
        if options.pdf:
            try:
                write_pdf(options.pdf, text, chromium)
            except ReportError as error:
                failure = error.args[0]
    if failure is not None:
        print(f"benchsource: report: {failure}", file=sys.stderr)
        return status
    return 0


if __name__ == "__main__":
    sys.exit(main())
