"""The calibration certificate of units calibrated under benchsim (benchtool's command 26
between output runs, a meter record, the guarded decision rule), its PDF, the runs it
refuses to certify, and the basis the report shows of each run."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
from html import unescape

import pytest

from session import diagnostics, make_report, pdf_info, pdf_text
from test_report_aborted import stopped_run

METER_RECORD = 'asset = "DMM-0042"\nmodel = "default"\ncalibrated = {calibrated}\ndue = {due}\n'
# One line judged so close to its high limit that the meter's uncertainty spans it.
TIGHT_LIMITS = ('name = "tight"\n[[limit]]\ngroup = "output"\nname = "Offset Voltage Linearity"\nordinal = 1\n'
                'low = -0.00032\nhigh = 0.000162\n')
# (unit, benchsim options, benchtool input, settings) of each session, in their order.
SESSIONS = (
    ("SN-7", ["--fault", "uncalibrated"], "8,10\n26,0\n8,10\n99\n", {}),  # off before, within after
    ("SN-8", [], "8,10\n26,1\n99\n", {}),
    ("SN-8", [], "8,10\n99\n", {"BENCHSOURCE_LIMITS": "tight.toml"}),
    ("SN-R1", [], "26,0\n8,10\n99\n", {}),
    ("SN-R2", [], "8,10\n26,0\n99\n", {}),
    ("SN-R4", [], "8,10\n26,0\n8,10\n99\n", {"BENCHSOURCE_METER_ASSET": "overdue.toml"}),
    ("SN-R5", [], "8,10\n26,0\n8,10\n99\n", {"BENCHSOURCE_METER_ASSET": ""}),
    ("SN-R6", [], "8,10\n26,0\n26,0\n8,10\n99\n", {}),  # two calibrations, no run between them
)


@pytest.fixture(scope="module")
def certified(request, tmp_path_factory):
    """The store and each unit's runs, oldest first."""
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("certificate")
    (folder / "current.toml").write_text(METER_RECORD.format(calibrated="2026-06-01", due="2999-12-31"))
    (folder / "overdue.toml").write_text(METER_RECORD.format(calibrated="1999-06-30", due="2000-06-30"))
    (folder / "tight.toml").write_text(TIGHT_LIMITS)
    for unit, options, commands, settings in SESSIONS:
        diagnostics(benchsim, folder, commands, options, unit=unit,
                    settings={"BENCHSOURCE_METER_ASSET": str(folder / "current.toml"),
                              "BENCHSOURCE_DECISION_RULE": "guarded",
                              **{name: value and str(folder / value) for name, value in settings.items()}})
    stopped_run(benchsim, folder, 4)  # an aborted basic run of SN-0042, then its calibration and a basic run
    diagnostics(benchsim, folder, "26,0\n7\n99\n")
    store = folder / "data" / "results.sqlite"
    from benchsource.results import Store
    with Store(store) as opened:
        runs = {}
        for run in opened.runs():
            runs.setdefault(run.unit, []).append(opened.run(run.id))
    return store, runs


def certificate(store, cwd, *arguments):
    """python3 -m benchsource.report --certificate ARGUMENTS in cwd: status and standard error."""
    done = subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(store), "--certificate",
                           *arguments, "-o", "cert.html", "--pdf", "cert.pdf"], capture_output=True, text=True,
                          cwd=cwd, timeout=300)
    return done.returncode, done.stderr


def cells(row):
    return [unescape(re.sub(r"<[^>]+>", " ", cell)).replace("\u00a0", " ").split()
            for cell in re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", row)]


def table(page, css_class):
    """The rows of the page's table of that class, each a list of its cells' words."""
    body = re.search(f'<table class="{css_class}">.*?<tbody>(.*?)</tbody>', page, re.S).group(1)
    return [cells(row) for row in re.findall(r"<tr>(.*?)</tr>", body)]


def firmware(run):
    return (f"1.0.0 (simulated) · Bench Source Simulator · ADSP-BF548 · built {run.firmware['build_date']} "
            f"{run.firmware['build_time']}").split()


def test_the_certificate_of_a_calibrated_unit_states_its_runs_values_and_result(certified, tmp_path):
    store, runs = certified
    found, calibration, left = runs["SN-7"]
    assert (found.verdict, calibration.kind, left.verdict) == ("fail", "calibration", "pass")
    assert certificate(store, tmp_path, "--unit", "SN-7") == (0, "")
    page = (tmp_path / "cert.html").read_text(encoding="utf-8")
    assert ('<span class="verdict fail" id="as-found-statement">As found: not within specification</span> '
            '<span class="verdict pass" id="as-left-statement">As left: within specification</span>') in page
    sha = found.limit_set_sha256
    assert table(page, "basis") == [[["Run"], *[[run.id] for run in (found, calibration, left)]],
                                    [["Started", "(UTC)"], *[[run.started] for run in (found, calibration, left)]],
                                    [["Kind"], ["output", "10"], ["calibration", "0"], ["output", "10"]],
                                    [["Verdict"], ["FAIL"], ["PASS"], ["PASS"]],
                                    [["Station", "·", "operator"], *[["bench-7", "·", "tester"]] * 3],
                                    [["Firmware"], *[firmware(run) for run in (found, calibration, left)]],
                                    [["Limit", "set"], *[["built-in", sha]] * 3],
                                    [["Plan"], *[["(none)"]] * 3],
                                    [["Decision", "rule"], *[["guarded"]] * 3],
                                    [["Meter"], *[["BENCHSIM-DMM", "·", "asset", "DMM-0042", "·", "model",
                                                   "default"]] * 3],
                                    [["Meter", "calibrated", "·", "due"], *[["2026-06-01", "·", "2999-12-31"]] * 3],
                                    [["Meter", "status"], *[["in", "calibration"]] * 3]]
    # Every line of both runs: its limits, each run's value and U in the row's unit, and the decisions.
    rows = table(page, "values")
    assert len(rows) == len(found.lines) == len(left.lines) == 32
    sizes = {"µV": 1e-6, "mV": 1e-3, "V": 1.0}
    texts = {"pass": ["PASS"], "fail": ["FAIL", "✗"], "indeterminate": ["INDETERMINATE", "?"]}
    for row, before, after in zip(rows, found.lines, left.lines):
        group, name, low, high, (unit,), *runs_cells = row
        assert (group, " ".join(name)) == (["output"], before.name + ("" if before.occurrence == 1 else " #2"))
        numbers = [(low, before.low), (high, before.high)]
        for line, (value, uncertainty, decision) in zip((before, after), (runs_cells[:3], runs_cells[3:])):
            numbers += [(value, line.value), (uncertainty, line.uncertainty)]
            assert decision == texts[line.decision]
        for (text,), number in numbers:
            assert abs(float(text) * sizes[unit] - number) <= 5e-5 * abs(number), (name, text, number)
    assert [line.decision for line in found.lines].count("fail") == 15
    assert re.search(r'<p id="statement">(.*?)</p>', page).group(1) == (
        "As found the unit was not within specification: at least one result line is outside its limits. It was "
        "then calibrated (PASSED). As left the unit is within specification: every result line is within its limits.")
    assert "<th>Calibration</th><td>external (command 26,0)</td>" in page
    assert "<th>Firmware</th><td>1.0.0 (simulated)</td>" in page and "<th>Unit</th><td>SN-7</td>" in page

    # The PDF: A4 pages titled as the page, each with the unit, the as-left result and its number.
    pdf = tmp_path / "cert.pdf"
    info = pdf_info(pdf)
    assert info["Title"] == f"Calibration certificate of unit SN-7, calibration run {calibration.id}"
    assert info["Page size"].endswith(" pts (A4)")
    pages = int(info["Pages"])
    printed = pdf_text(pdf).split("\f")[:-1]
    assert len(printed) == pages == 2
    for number, text in enumerate(printed, 1):
        assert "Calibration certificate of unit SN-7\n" in text and "As left: within specification\n" in text
        assert f"Page {number} of {pages}\n" in text and f"Calibration run {calibration.id}, started " in text
    whole = " ".join(pdf_text(pdf, layout=True).split())
    place = 0
    for statement in ("As found: not within specification", "As left: within specification",
                      *[" ".join(name) for _, name, *_ in rows], "Statement"):
        place = whole.index(statement, place) + len(statement)
    # The runs' ids: a cell may break one after a hyphen, and pdftotext then puts the pieces
    # of a row's cells in any order, so each piece is looked for.
    printed_text = pdf_text(pdf)
    assert all(piece in printed_text for run in (found, calibration, left) for piece in run.id.split("-"))
    subprocess.run(["pdftoppm", "-r", "40", "-png", str(pdf), str(tmp_path / "page")], check=True, timeout=120)
    from matplotlib import image
    images = sorted(tmp_path.glob("page-*.png"))
    assert len(images) == pages
    for path in images:
        pixels = image.imread(path)
        assert pixels.shape[0] > pixels.shape[1] > 300  # A4, upright
        assert (pixels[..., :3].min(axis=2) < 0.5).mean() > 0.005, path.name



@pytest.mark.parametrize("unit, found, left", [
    ("SN-7", "not within specification", "within specification"),
    ("SN-8", "within specification", "indeterminate"),  # one as-left line within U of its limit
])
def test_the_statement_is_of_each_runs_decisions(certified, tmp_path, unit, found, left):
    store, _ = certified
    assert certificate(store, tmp_path, "--unit", unit) == (0, "")
    page = (tmp_path / "cert.html").read_text(encoding="utf-8")
    assert re.findall(r'id="as-(?:found|left)-statement">As (?:found|left): ([^<]*)<', page) == [found, left]
    assert f"As left: {left}\n" in pdf_text(tmp_path / "cert.pdf")


# Each refused certificate: the report's arguments (a run's id by unit and index), and why.
REFUSED = [
    ("no calibration", ["--unit", "SN-NONE"], "unit SN-NONE has no calibration run"),
    ("missing as-found", ["--unit", "SN-R1"],
     "no as-found run: unit SN-R1 has no basic or output run before calibration run {SN-R1[0]}"),
    ("missing as-left", ["--unit", "SN-R2"],
     "no as-left run: unit SN-R2 has no output 10 run after calibration run {SN-R2[1]}"),
    ("aborted as-found", ["--unit", "SN-0042"], "the as-found run {SN-0042[0]} was aborted"),
    ("overdue meter", ["--unit", "SN-R4"],
     "the as-found run {SN-R4[0]} was measured with meter DMM-0042 past its calibration's due date 2000-06-30"),
    ("no meter record", ["--unit", "SN-R5"],
     "the as-found run {SN-R5[0]} has no meter record (BENCHSOURCE_METER_ASSET)"),
    ("as-found across a calibration", ["--unit", "SN-R6"],
     "no as-found run: unit SN-R6 has no basic or output run before calibration run {SN-R6[2]} "
     "since calibration run {SN-R6[1]}"),
    ("as-left across a calibration", ["--unit", "SN-R6", "--calibration", "{SN-R6[1]}"],
     "no as-left run: unit SN-R6 has no output 10 run after calibration run {SN-R6[1]} "
     "and before calibration run {SN-R6[2]}"),
    ("named as-left across a calibration", ["--unit", "SN-R6", "--calibration", "{SN-R6[1]}", "--as-left", "{SN-R6[3]}"],
     "calibration run {SN-R6[2]} lies between the as-left run {SN-R6[3]} and the calibration"),
    ("another unit's run", ["--unit", "SN-7", "--as-left", "{SN-8[2]}"],
     "the as-left run {SN-8[2]} is of unit SN-8, not SN-7"),
    ("no such run", ["--unit", "SN-7", "--calibration", "zzz"], "no single calibration run zzz"),
    ("not a calibration", ["--unit", "SN-7", "--calibration", "{SN-7[0]}"],
     "the calibration run {SN-7[0]} is a output run, not calibration"),
]


@pytest.mark.parametrize("arguments, reason", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_a_certificate_the_runs_do_not_support_is_refused_and_nothing_written(certified, tmp_path, arguments, reason):
    store, runs = certified
    ids = {unit: [run.id for run in unit_runs] for unit, unit_runs in runs.items()}
    arguments = [argument.format(**ids) for argument in arguments]
    assert certificate(store, tmp_path, *arguments) == (
        1, f"benchsource: report: certificate refused: {reason.format(**ids)}\n")
    assert list(tmp_path.iterdir()) == []


def header(page):
    """The run header's (label, cell markup) rows."""
    return re.findall(r"<tr><th>([^<]*)</th><td>(.*?)</td></tr>", page.split("<h2>", 1)[0])


def test_the_run_header_shows_its_basis_and_a_line_within_u_of_a_limit_is_indeterminate(certified, tmp_path):
    store, runs = certified
    left = runs["SN-8"][2]
    sha = left.limit_set_sha256
    page = make_report(tmp_path, "--store", str(store), "--run", left.id)
    assert header(page)[-4:] == [
        ("Run", left.id),
        ("Limit set", f'tight · <span class="hash" title="{sha}">{sha[:12]}</span>'),
        ("Meter record", "DMM-0042 · model default · calibrated 2026-06-01 · due 2999-12-31"),
        ("Decision rule", "guarded: a value within the meter&#x27;s uncertainty (k = 2) of a limit is indeterminate")]
    assert '<span class="verdict pass">PASS</span> (0 of 32 result lines failed, 1 indeterminate)' in page
    assert re.findall(r'<tr class="(\w+)" id="line-(\d+)">(?:<td[^>]*>[^<]*</td>){7}<td class="status">([^<]*)</td>',
                      page) == [("indeterminate" if n == 3 else "pass", str(n),
                                 "INDETERMINATE ?" if n == 3 else "PASS") for n in range(1, 33)]
    assert page.count('<span class="u">U = ') == 32
    overdue = make_report(tmp_path, "--store", str(store), "--run", runs["SN-R4"][0].id)
    assert dict(header(overdue))["Meter record"] == ('DMM-0042 · model default · calibrated 1999-06-30 · '
                                                      'due 2000-06-30 <span class="badge overdue">OVERDUE</span>')


def test_a_run_recorded_without_a_basis_shows_none(certified, tmp_path):
    """A store from before the basis was recorded: the header ends at the run's id, the
    lines have no uncertainty, and the history no column of limit sets."""
    store, runs = certified
    old = tmp_path / "old.sqlite"
    shutil.copy(store, old)
    with sqlite3.connect(old) as db:
        db.execute("DELETE FROM run_basis")
        db.execute("DELETE FROM line_decision")
    left = runs["SN-8"][2]
    page = make_report(tmp_path, "--store", str(old), "--run", left.id)
    assert header(page)[-1] == ("Run", left.id) and len(header(page)) == 11
    assert re.findall(r'<tr class="(\w+)" id="line-\d+">', page) == ["pass"] * 32 and '<span class="u">' not in page
    history = make_report(tmp_path, "--store", str(old), "--unit", "SN-8")
    assert "<th>limit set</th>" not in history and '<tr class="change">' not in history


def test_the_history_marks_where_the_limit_set_changed(certified, tmp_path):
    store, runs = certified
    before, calibration, after = runs["SN-8"]
    page = make_report(tmp_path, "--store", str(store), "--unit", "SN-8")
    built_in, tight = before.limit_set_sha256, after.limit_set_sha256
    assert built_in != tight and calibration.limit_set_sha256 == built_in
    assert "<p class=\"change\">The limit set changed 1 time (marked in the runs below and dotted in the plots).</p>" \
        in page
    rows = re.findall(r'<tr class="(\w+)"><td(?: colspan="6")?>(.*?)</td>', page.split("<h2>Runs</h2>")[1])
    assert rows == [("pass", before.started), ("pass", calibration.started),
                    ("change", f'Limit set changed: built-in · <span class="hash" title="{built_in}">{built_in[:12]}'
                               f'</span> → tight · <span class="hash" title="{tight}">{tight[:12]}</span>'),
                    ("pass", after.started)]


@pytest.mark.parametrize("arguments, error", [
    (["--certificate", "--run", "x"], "--certificate needs --unit"),
    (["--unit", "SN-7", "--as-left", "x"], "--as-left needs --certificate"),
    (["--certificate", "--unit", "SN-7", "--since", "2026-01-01"],
     "--since is not for --certificate (name its runs with --as-found, --calibration, --as-left)"),
])
def test_the_certificates_options_without_their_others_are_a_usage_error(tmp_path, arguments, error):
    done = subprocess.run([sys.executable, "-m", "benchsource.report", *arguments], capture_output=True, text=True,
                          cwd=tmp_path, timeout=60)
    assert (done.returncode, done.stderr.splitlines()[-1]) == (2, f"python3 -m benchsource.report: error: {error}")
    assert list(tmp_path.iterdir()) == []
