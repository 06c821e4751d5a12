"""A unit's calibration certificate (python3 -m benchsource.report --certificate --unit U):
its as-found run, its calibration and its as-left run, read from the results store, on
one page (and a PDF printed from it, as the report prints its own).

By default the calibration is the unit's latest calibration run, the as-found run the
latest basic or output run of the unit that started before it, and the as-left run the
first run after it of the as-found run's kind and selector, so that the two give the
same lines; neither across another calibration of the unit. --as-found, --calibration
and --as-left name any of them instead. No certificate is made (CertificateRefused) from
a run that is missing, aborted, incomplete, of another unit, measured without a meter
record or with a meter past its due date."""
from __future__ import annotations

import argparse
import math
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

from markupsafe import Markup

from . import plots, report
from .results import ResultLine, Run, Store, visible_text

MEASURED_KINDS = ("basic", "output")  # the kinds whose lines judge a unit's state
CALIBRATION_KIND = "calibration"
CALIBRATION_TYPES = {0: "external", 1: "internal", 2: "external and internal"}
# A run's state against its limits, from its lines' decisions (or pass flags).
WITHIN = "within specification"
NOT_WITHIN = "not within specification"
INDETERMINATE = "indeterminate"
STATEMENT_TEXTS = {
    WITHIN: "every result line is within its limits",
    NOT_WITHIN: "at least one result line is outside its limits",
    INDETERMINATE: "no result line is outside its limits, but at least one lies within the meter's uncertainty of "
                   "a limit",
}
REFUSED_STATUS = 1  # the exit status of a certificate refused


class CertificateRefused(report.ReportError):
    """What the runs lack for a certificate, said in one line."""

    status = REFUSED_STATUS

    def __init__(self, reason: str):
        # The store's texts in it (a unit, a meter's asset) are shown as benchresults shows them.
        super().__init__(visible_text(f"certificate refused: {reason}"))


@dataclass
class Runs:
    """The three runs a certificate is made of, read whole."""
    as_found: Run
    calibration: Run
    as_left: Run

    def roles(self) -> List[Tuple[str, Run]]:
        return [("as-found", self.as_found), ("calibration", self.calibration), ("as-left", self.as_left)]


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The report's options for a certificate."""
    parser.add_argument("--certificate", action="store_true",
                        help="the calibration certificate of the --unit: its as-found run, calibration and as-left run")
    for role in ("as-found", "calibration", "as-left"):
        parser.add_argument(f"--{role}", metavar="ID", help=f"the certificate's {role} run (default: chosen by time)")


def check_arguments(parser: argparse.ArgumentParser, options: argparse.Namespace) -> None:
    """A usage error for the certificate's options without --certificate, and for a certificate
    without its unit or with the history's filters."""
    named = [f"--{role}" for role in ("as-found", "calibration", "as-left") if getattr(options, role.replace("-", "_"))]
    if options.certificate and not options.unit:
        parser.error("--certificate needs --unit")
    history = [f"--{name}" for name in ("kind", "since", "until") if getattr(options, name)]
    if options.certificate and history:
        parser.error(f"{history[0]} is not for --certificate (name its runs with --as-found, --calibration, --as-left)")
    if named and not options.certificate:
        parser.error(f"{named[0]} needs --certificate")


def from_options(store: Store, options: argparse.Namespace) -> str:
    """The certificate page the options ask for."""
    return build(store, options.unit, options.as_found, options.calibration, options.as_left)


def build(store: Store, unit: str, as_found: Optional[str] = None, calibration: Optional[str] = None,
          as_left: Optional[str] = None) -> str:
    """The certificate's page; raises CertificateRefused when the runs do not make one."""
    return page(choose(store, unit, as_found, calibration, as_left))


def choose(store: Store, unit: str, as_found: Optional[str], calibration: Optional[str],
           as_left: Optional[str]) -> Runs:
    """The three runs, named or chosen by time, read whole and checked."""
    runs = store.runs(unit=unit)
    calibrated = named(store, unit, "calibration", calibration) if calibration else latest(
        [run for run in runs if run.kind == CALIBRATION_KIND], f"unit {unit} has no calibration run")
    check_kind("calibration", calibrated, (CALIBRATION_KIND,))
    # The runs between the calibration and the unit's calibrations before and after it:
    # a run across another calibration tells of that one's unit, not of this one's.
    others = [run for run in runs if run.kind == CALIBRATION_KIND and run.id != calibrated.id]
    previous, following = before(others, calibrated)[-1:], after(others, calibrated)[:1]
    since = f" since calibration run {previous[0].id}" if previous else ""
    until = f" and before calibration run {following[0].id}" if following else ""
    found = named(store, unit, "as-found", as_found) if as_found else latest(
        [run for run in within(runs, previous, [calibrated]) if run.kind in MEASURED_KINDS],
        f"no as-found run: unit {unit} has no basic or output run before calibration run {calibrated.id}{since}")
    check_kind("as-found", found, MEASURED_KINDS)
    left = named(store, unit, "as-left", as_left) if as_left else first(
        [run for run in within(runs, [calibrated], following) if (run.kind, run.selector) == (found.kind, found.selector)],
        f"no as-left run: unit {unit} has no {found.kind} {found.selector} run after calibration run {calibrated.id}"
        f"{until}")
    check_kind("as-left", left, MEASURED_KINDS)
    chosen = Runs(store.run(found.id), store.run(calibrated.id), store.run(left.id))
    check_order(chosen, previous, following)
    for role, run in chosen.roles():
        check_run(role, run)
    return chosen


def order(run: Run) -> Tuple[str, str, str]:
    return run.started, run.ended, run.id  # the store's order of runs


def before(runs: Sequence[Run], calibration: Run) -> List[Run]:
    return [run for run in runs if order(run) < order(calibration)]


def after(runs: Sequence[Run], calibration: Run) -> List[Run]:
    return [run for run in runs if order(run) > order(calibration)]


def within(runs: Sequence[Run], start: Sequence[Run], end: Sequence[Run]) -> List[Run]:
    """The runs after the start's (if any) and before the end's (if any)."""
    return [run for run in runs if all(order(run) > order(bound) for bound in start)
            and all(order(run) < order(bound) for bound in end)]


def latest(runs: Sequence[Run], missing: str) -> Run:
    if not runs:
        raise CertificateRefused(missing)
    return max(runs, key=order)


def first(runs: Sequence[Run], missing: str) -> Run:
    if not runs:
        raise CertificateRefused(missing)
    return min(runs, key=order)


def named(store: Store, unit: str, role: str, run_id: str) -> Run:
    """The run an option names, which must be one of the unit's."""
    try:
        run = store.run(run_id)
    except KeyError:
        raise CertificateRefused(f"no single {role} run {visible_text(run_id)}") from None
    if run.unit != unit:
        raise CertificateRefused(f"the {role} run {run.id} is of unit {run.unit or '(none)'}, not {unit}")
    return run


def check_kind(role: str, run: Run, kinds: Sequence[str]) -> None:
    if run.kind not in kinds:
        raise CertificateRefused(f"the {role} run {run.id} is a {run.kind} run, not {' or '.join(kinds)}")


def check_order(runs: Runs, previous: Sequence[Run], following: Sequence[Run]) -> None:
    """The as-found run before the calibration, the as-left after it, no other calibration between."""
    if order(runs.as_found) >= order(runs.calibration):
        raise CertificateRefused(f"the as-found run {runs.as_found.id} did not start before the calibration")
    if order(runs.as_left) <= order(runs.calibration):
        raise CertificateRefused(f"the as-left run {runs.as_left.id} did not start after the calibration")
    for role, run, bound in (("as-found", runs.as_found, previous), ("as-left", runs.as_left, following)):
        if not within([run], previous, following):
            raise CertificateRefused(f"calibration run {bound[0].id} lies between the {role} run {run.id} and the "
                                     "calibration")


def check_run(role: str, run: Run) -> None:
    """A run a certificate may state: ended, whole, and measured with a meter in calibration."""
    if run.aborted:
        raise CertificateRefused(f"the {role} run {run.id} was aborted")
    if report.incomplete(run):
        raise CertificateRefused(f"the {role} run {run.id} is incomplete (a station fault: "
                                 f"{run.failed_readings} meter readings failed)")
    if not run.meter_asset:
        raise CertificateRefused(f"the {role} run {run.id} has no meter record (BENCHSOURCE_METER_ASSET)")
    if run.meter_overdue:
        raise CertificateRefused(f"the {role} run {run.id} was measured with meter {run.meter_asset} past its "
                                 f"calibration's due date {run.meter_due}")


def decision(line: ResultLine) -> str:
    """pass, fail or indeterminate: the line's decision, else its pass flag."""
    return line.decision or ("pass" if line.passed else "fail")


def statement(run: Run) -> str:
    """The run's state against its limits: one failing line makes it not within them; else
    one indeterminate line makes it indeterminate."""
    decisions = {decision(line) for line in run.lines}
    return NOT_WITHIN if "fail" in decisions else INDETERMINATE if "indeterminate" in decisions else WITHIN


def statement_class(text: str) -> str:
    return {WITHIN: "pass", NOT_WITHIN: "fail", INDETERMINATE: "indeterminate"}[text]


def firmware_text(run: Run) -> str:
    firmware = run.firmware
    return (f"{firmware['firmware']} · {firmware['application']} · {firmware['target']}"
            f" · built {firmware['build_date']} {firmware['build_time']}")


def basis_rows(runs: Runs) -> List[Tuple[str, List[Any]]]:
    """What each run was measured and judged with, one (label, a cell each run) a row."""
    def row(label: str, cell: Any) -> Tuple[str, List[Any]]:
        return label, [cell(run) for _, run in runs.roles()]
    return [
        row("Run", lambda run: run.id),
        row("Started (UTC)", lambda run: run.started),
        row("Kind", lambda run: f"{run.kind} {run.selector}"),
        row("Verdict", lambda run: run.verdict.upper()),
        row("Station · operator", lambda run: f"{run.station} · {run.operator}"),
        row("Firmware", firmware_text),
        row("Limit set", lambda run: Markup(f"{report.esc(run.limit_set)}<br><span class=\"hash\">"
                                            f"{report.esc(run.limit_set_sha256)}</span>")),
        row("Plan", lambda run: report.hashed(run.plan, run.plan_sha256) if run.plan else "(none)"),
        row("Decision rule", lambda run: run.decision_rule or "(none)"),
        row("Meter", lambda run: f"{run.meter} · asset {run.meter_asset} · model {run.meter_asset_model}"),
        row("Meter calibrated · due", lambda run: f"{run.meter_calibrated} · {run.meter_due}"),
        row("Meter status", lambda run: report.overdue_badge() if run.meter_overdue else "in calibration"),
    ]


def line_cells(line: Optional[ResultLine], shown: Sequence[float]) -> Dict[str, str]:
    """A run's value, uncertainty and decision of one line, in the row's unit."""
    if line is None:
        return {"value": "", "uncertainty": "", "decision": "(not measured)", "status": ""}
    value = report.in_unit_of(line.value, line.unit, shown) if math.isfinite(line.value) else "NaN"
    made = decision(line)
    return {"value": value, "uncertainty": report.in_unit_of(line.uncertainty, line.unit, shown),
            "decision": report.STATUS_TEXTS[made], "status": made}


def value_rows(runs: Runs) -> List[Dict[str, Any]]:
    """One row a result line of the as-found or the as-left run, in the as-found run's order:
    its limits (the as-left run's, which judged the unit last) and each run's value."""
    found = {(line.group, *line.key): line for line in runs.as_found.lines}
    left = {(line.group, *line.key): line for line in runs.as_left.lines}
    rows = []
    for key in list(found) + [key for key in left if key not in found]:
        before_line, after_line = found.get(key), left.get(key)
        judged = after_line or before_line
        assert judged is not None
        shown = [v for line in (before_line, after_line) if line for v in (line.value, line.low, line.high)]
        _, unit = plots.engineering_unit(judged.unit, max([abs(v) for v in shown if math.isfinite(v)] + [0.0]))
        limits = [report.in_unit_of(v, judged.unit, shown) for v in (judged.low, judged.high)]
        if before_line and after_line and (before_line.low, before_line.high) != (after_line.low, after_line.high):
            limits = [f"{report.in_unit_of(b, judged.unit, shown)} → {a}"
                      for b, a in zip((before_line.low, before_line.high), limits)]
        rows.append({"group": key[0], "name": key[1] + ("" if key[2] == 1 else f" #{key[2]}"), "low": limits[0],
                     "high": limits[1], "unit": unit, "found": line_cells(before_line, shown),
                     "left": line_cells(after_line, shown)})
    return rows


def page(runs: Runs) -> str:
    """The certificate's page."""
    cal = runs.calibration
    found, left = statement(runs.as_found), statement(runs.as_left)
    unit = cal.unit
    title = f"Calibration certificate of unit {unit}"
    calibration_type = CALIBRATION_TYPES.get(cal.selector, f"type {cal.selector}")
    rules = sorted({run.decision_rule for _, run in runs.roles() if run.decision_rule})
    return report.render(
        "certificate.html", title=f"{title}, calibration run {cal.id}", heading=title, unit=unit,
        instrument=[("Unit", unit), ("Instrument ID", cal.instrument), ("Firmware", cal.firmware["firmware"]),
                    ("Application", cal.firmware["application"]), ("Target", cal.firmware["target"]),
                    ("Built", f"{cal.firmware['build_date']} {cal.firmware['build_time']}"),
                    ("Software", cal.software)],
        calibration=[("Calibration", f"{calibration_type} (command 26,{cal.selector})"),
                     ("Result", "PASSED" if cal.verdict == "pass" else "FAILED"), ("Run", cal.id),
                     ("Started (UTC)", cal.started), ("Ended (UTC)", cal.ended), ("Station", cal.station),
                     ("Operator", cal.operator)],
        calibration_class=cal.verdict, found=found, left=left, found_class=statement_class(found),
        left_class=statement_class(left), found_text=STATEMENT_TEXTS[found], left_text=STATEMENT_TEXTS[left],
        basis=basis_rows(runs), rows=value_rows(runs),
        rules=[report.DECISION_RULES.get(rule, rule) for rule in rules],
        running={"title": title, "verdict": f"As left: {left}",
                 "footer": f"Calibration run {cal.id}, started {cal.started} (UTC)"})
