"""The line report (python3 -m benchsource.report --line) on a small generated line: every
table it shows is benchresults' figure, a few of them numpy's too, it loads cleanly in
Chromium and prints to PDF, and a wrong ask stops it with benchresults' or its own words."""
import os
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

import pytest

import browser
from benchsource.line_report import number
from line_fleet import FLEET, SCHEMA, SINCE, UNTIL, figure, fleets, line_sqlite, line_store, line_template, \
    shown_figures  # noqa: F401
from session import build_program, pdf_info, pdf_text

np = pytest.importorskip("numpy")
PERIOD = ["--since", SINCE, "--until", UNTIL]
GAP = "\u00a0"


def report(store, tmp_path, *arguments):
    output = tmp_path / "line.html"
    done = subprocess.run([sys.executable, "-m", "benchsource.report", "--line", "--store", str(store), *arguments,
                           "-o", str(output)], capture_output=True, text=True, timeout=300)
    return done, output


def cells(row, keys):
    return [number(row[key]) for key in keys]


def as_float(text):
    return float(text.replace(GAP, ""))


YIELD = ["runs", "passed", "failed", "other", "yield_percent", "first_runs", "first_passed", "first_pass_yield_percent"]
STATS = ["nth", "low", "high", "count", "mean", "sd", "min", "max", "cp", "cpk"]


def expected_section(store, scope, named, top=3):
    """What a section of the page shows, from benchresults' figures of its scope."""
    shown = {}
    retests = figure(store, "retests", *scope)
    shown["retests"] = [[r["unit"], *cells(r, ["runs", "retests", "passed", "failed"]), r["first_verdict"],
                         r["last_verdict"]] for r in retests["rows"] if r["retests"]]
    pareto = figure(store, "pareto", *scope)
    shown["pareto"] = [[r["name"], *cells(r, ["failures", "percent", "cumulative_percent"])] for r in pareto["rows"]]
    names = list(dict.fromkeys([r["name"] for r in pareto["rows"][:top]] + named))
    stats = figure(store, "stats", *scope)
    for k, name in enumerate(names, 1):
        shown[f"stats-{k}"] = [[*cells(r, STATS), r["outside"]] for r in stats["rows"] if r["name"] == name]
        chart = figure(store, "chart", *scope, "--", name)
        shown[f"chart-{k}"] = [[r["started"], r["unit"], r["station"], *cells(r, ["value", "z"]), r["rules"]]
                               for r in chart["rows"] if r["rules"]] or "No point is flagged by rules 1 to 4."
    drifting = []
    for unit in [r["unit"] for r in retests["rows"] if r["runs"] >= 3]:
        drifting += [[unit, r["name"], *cells(r, ["nth", "runs", "slope_per_day", "slope_t"]), r["limit"],
                      r["crossing"]] for r in figure(store, "drift", *scope, "--unit", unit)["rows"] if r["drifting"]]
    shown["drift"] = drifting or "No unit drifts."
    return names, shown


def expected_bias(store, stations=()):
    """The biased stations' rows, each station against the whole line's others."""
    rows = [r for r in figure(store, "bias", *PERIOD)["rows"] if r["biased"]]
    return [[r["name"], number(r["nth"]), r["station"], *cells(r, ["count", "mean", "others_mean", "difference", "t"])]
            for r in rows if not stations or r["station"] in stations]


def check_section(page, s, expected):
    for key, value in expected.items():
        part = key.split("-")
        assert page[f"{part[0]}-{s}" + (f"-{part[1]}" if len(part) > 1 else "")] == value, (s, key)


def test_the_line_report_shows_benchresults_figures(line_store, tmp_path):
    done, output = report(line_store, tmp_path, *PERIOD, "--by", "shift", "--result-line", FLEET.drift_line)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    page = shown_figures(output.read_text(encoding="utf-8"))
    assert page["yield-period"] == [[r["station"], *cells(r, YIELD)]
                                    for r in figure(line_store, "yield", "--by", "period", *PERIOD)["rows"]]
    shifts = figure(line_store, "yield", "--by", "shift", *PERIOD)["rows"]
    columns = list(dict.fromkeys(r["station"] for r in shifts))
    by_bucket = defaultdict(dict)
    for r in shifts:
        by_bucket[r["bucket"]][r["station"]] = f"{number(r['yield_percent'])} ({r['runs']})"
    assert page["yield-buckets"] == [[bucket] + [row.get(station, "") for station in columns]
                                     for bucket, row in sorted(by_bucket.items())]
    names, expected = expected_section(line_store, PERIOD, [FLEET.drift_line])
    check_section(page, 1, expected)
    assert FLEET.drift_line in names and FLEET.drift_unit in [row[0] for row in expected["drift"]]
    assert page["bias"] == expected_bias(line_store)
    assert FLEET.bias_station in [row[2] for row in page["bias"] if row[0] == FLEET.bias_line]


def test_its_yield_and_statistics_are_numpys_too(line_store, line_template, tmp_path):
    # The runs as the fleet made them, from the real run it was made of.
    template = fleets.Template(str(line_template), SCHEMA.read_text())
    runs, values = defaultdict(lambda: [0, 0]), []
    for run_rows, line_rows in fleets.rows(FLEET, template):
        kept = set()
        for run in (dict(zip(template.run_columns, row)) for row in run_rows):
            if SINCE <= run["started"][:10] < UNTIL:
                runs[run["station"]][run["verdict"] != "pass"] += 1
                kept.add(run["id"])
        lines = (dict(zip(template.line_columns, row)) for row in line_rows)
        values += [line["value"] for line in lines
                   if line["run_id"] in kept and line["name"] == FLEET.drift_line and line["occurrence"] == 1]
    done, output = report(line_store, tmp_path, *PERIOD, "--top", "0", "--result-line", FLEET.drift_line)
    assert done.returncode == 0, done.stderr
    page = shown_figures(output.read_text(encoding="utf-8"))
    for station, (passed, failed) in runs.items():
        row = next(row for row in page["yield-period"] if row[0] == station)
        assert (int(row[2]), int(row[3])) == (passed, failed)
        assert as_float(row[5]) == pytest.approx(100.0 * passed / (passed + failed), rel=1e-4)
    stats = page["stats-1-1"][0]
    v = np.array(values)
    assert int(stats[3]) == len(v)
    assert [as_float(stats[i]) for i in (4, 5, 6, 7)] == pytest.approx([v.mean(), v.std(ddof=1), v.min(), v.max()],
                                                                       rel=1e-4)


def test_named_stations_get_a_section_each_and_the_page_prints(line_store, tmp_path):
    stations = ["station-01", FLEET.bias_station]
    pdf = tmp_path / "line.pdf"
    done, output = report(line_store, tmp_path, *PERIOD, *[f"--station={s}" for s in stations], "--pdf", str(pdf))
    assert done.returncode == 0, done.stderr
    text = output.read_text(encoding="utf-8")
    page = shown_figures(text)
    assert [row[0] for row in page["yield-period"]] == stations + ["(all)"]
    for s, station in enumerate(stations, 1):
        assert f'<h2 id="section-{s}">Station {station}</h2>' in text
        check_section(page, s, expected_section(line_store, [*PERIOD, "--station", station], [])[1])
    assert page["bias"] == expected_bias(line_store, stations)
    title = "Line report: basic runs of station-01, station-03"
    assert pdf_info(pdf)["Title"] == title and title in pdf_text(pdf)
    if browser.find_chromium():
        loaded = browser.load(output, tmp_path / "line.png")
        assert (loaded.console, loaded.requests) == ([], [])
        folder = os.environ.get("BENCHSOURCE_SCREENSHOTS")
        if folder:
            browser.load(output, Path(folder) / "report-line.png", height=1600)


def benchresults_says(store, *arguments):
    done = subprocess.run([build_program("benchresults", "benchresults"), "--store", str(store), *arguments],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    return "benchsource: report: " + done.stderr.splitlines()[0] + "\n"


USAGE = [
    (["--since", "2026-1-1"], lambda store: benchresults_says(store, "yield", "--since", "2026-1-1")),
    (["--by", "shift", "--shift-hours", "6,25"],
     lambda store: benchresults_says(store, "yield", "--by", "shift", "--shift-hours", "6,25")),
    (["--station", "nowhere"], lambda store: "benchsource: report: no basic run of station nowhere in the period\n"),
    (["--since", "2030-01-01"], lambda store: "benchsource: report: no basic run in the period\n"),
    (["--result-line", "No Such Line"], lambda store: "benchsource: report: no basic run in the period has a value "
                                                      "of result line No Such Line (nth 1)\n"),
    (["--by", "week"], lambda store: "python3 -m benchsource.report --line: error: argument --by: invalid choice: "
                                     "'week' (choose from 'day', 'shift')\n"),
    (["--kind", "fast"], lambda store: "python3 -m benchsource.report --line: error: argument --kind: invalid "
                                       "choice: 'fast' (choose from 'basic', 'output', 'warmup', 'calibration')\n"),
]


@pytest.mark.parametrize("arguments, says", USAGE, ids=[" ".join(a) for a, _ in USAGE])
def test_a_wrong_ask_says_why_and_writes_nothing(line_sqlite, tmp_path, arguments, says):
    done, output = report(line_sqlite, tmp_path, *arguments)
    assert done.returncode == 2 and not output.exists()
    said = says(line_sqlite)
    # The report's own words are all it says; argparse's come after its usage lines.
    assert done.stderr == said or said.startswith("python3 -m") and done.stderr.endswith("\n" + said)
