"""The report of runs a real diagnostics session recorded, a healthy and a faulty board."""
import re
import subprocess
import sys

import pytest

from session import diagnostics, make_report


@pytest.fixture(scope="module")
def store(request, tmp_path_factory):
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("report")
    diagnostics(benchsim, folder, "7\n8,10\n99\n")
    diagnostics(benchsim, folder, "7\n99\n", ["--fault", "minor-gain"])
    return folder / "data" / "results.sqlite"


def run_ids(store):
    from benchsource.results import Store
    with Store(store) as opened:
        return [run.id for run in opened.runs()]


def failed_lines(page):
    return re.findall(r'<tr class="fail" id="line-\d+"><td class="num">\d+</td><td>[^<]*</td><td>([^<]*)</td>', page)


def test_the_faulty_run_marks_its_failing_lines_and_sweep_points(store, tmp_path):
    page = make_report(tmp_path, "--store", str(store), "--run", run_ids(store)[2][:8])
    assert failed_lines(page) == ["Minor DAC 10V Gain", "Minor DAC 5V Gain"]
    assert '<span class="verdict fail">FAIL</span> (2 of 53 result lines failed)' in page
    assert "<th>Firmware</th><td>1.0.0 (simulated)" in page and "<th>Meter</th><td>BENCHSIM-DMM</td>" in page
    assert page.count("<svg") == 13  # one plot a sweep of the basic groups
    assert "set point (as measured) (V)" in page


def test_the_healthy_output_run_has_its_range_figures_and_nothing_outside_the_page(store, tmp_path):
    page = make_report(tmp_path, "--store", str(store), "--run", run_ids(store)[1])
    assert failed_lines(page) == [] and '<span class="verdict pass">PASS</span>' in page
    assert page.count("<svg") == 8  # the offset sweep and seven ranges; the combined file is the ppm table
    assert "largest |linearity| (ppm of full scale)" in page and "outside limits" not in page
    # Self-contained: no address or file outside the page.
    assert re.findall(r'(?:href|src)="(?!#)[^"]*"|url\((?!#)', page) == []
    assert "http://" not in page.replace("http://www.w3.org/", "")


def test_the_unit_history_has_its_pass_rate_and_drift(store, tmp_path):
    page = make_report(tmp_path, "--store", str(store), "--unit", "SN-0042")
    assert "<h1>History of unit SN-0042</h1>" in page and "<p>3 runs, 2 passed" in page
    assert page.count('id="drift-') == 6 and "runs passed (%)" in page


def test_a_long_history_draws_each_day_as_a_band_and_still_every_failing_value(store, tmp_path):
    """Past a few hundred runs a line is drawn per day, so the page stays small; the one
    run whose gain is out of its limits is still drawn on its own."""
    import shutil
    import sqlite3
    long = tmp_path / "long.sqlite"
    shutil.copy(store, long)
    with sqlite3.connect(long) as db:
        (basic,) = db.execute("SELECT id FROM run WHERE kind = 'basic' AND verdict = 'pass'").fetchone()
        run_columns = [row[1] for row in db.execute("PRAGMA table_info(run)")]
        line_columns = [row[1] for row in db.execute("PRAGMA table_info(result_line)")]
        for copy in range(450):
            made = {"id": f"'{copy:08x}-0000-4000-8000-000000000000'",
                    "started": f"strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-03-01', '+{copy} hours')"}
            made_line = {"run_id": made["id"], "value": "value * 2" if copy == 200 else "value"}
            db.execute(f"INSERT INTO run SELECT {', '.join(made.get(c, c) for c in run_columns)} FROM run WHERE id = ?",
                       (basic,))
            db.execute(f"INSERT INTO result_line SELECT {', '.join(made_line.get(c, c) for c in line_columns)}"
                       " FROM result_line WHERE run_id = ? AND grp = 'offset DAC'", (basic,))
    page = make_report(tmp_path, "--store", str(long), "--unit", "SN-0042")
    figure = page[page.index('id="drift-offset-dac"'):]
    figure = figure[:figure.index("</figure>")]
    assert figure.count("per day: lowest to highest, and mean") == 8  # each of the group's lines
    assert figure.count("fill: #d62728") == 4  # the doubled gains and offsets, outside their limits
    assert len(page) < 3_000_000


def test_no_such_run_is_a_usage_error(store, tmp_path):
    done = subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(store), "--run", "zzz",
                           "-o", str(tmp_path / "x.html")], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (2, "benchsource: report: no single run zzz\n")
