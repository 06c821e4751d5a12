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


def test_no_such_run_is_a_usage_error(store, tmp_path):
    done = subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(store), "--run", "zzz",
                           "-o", str(tmp_path / "x.html")], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (2, "benchsource: report: no single run zzz\n")
