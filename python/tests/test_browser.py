"""The report in a real browser: it loads from its file with no console message and no
request leaving the file, and its failing lines are marked on screen."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import browser
from test_certificate import certified  # noqa: F401 (the certified units' fixture)
from test_report import run_ids, store  # noqa: F401 (the store fixture)

pytestmark = pytest.mark.skipif(browser.find_chromium() is None,
                                reason="no chromium (scripts/deps.sh installs it; BENCHSOURCE_CHROMIUM names one)")

BROKEN_PAGE = '<!DOCTYPE html><img src="http://127.0.0.1:9/x.png"><script>console.error("broken")</script>'


def test_the_check_sees_console_errors_and_requests(tmp_path):
    page = tmp_path / "broken.html"
    page.write_text(BROKEN_PAGE)
    loaded = browser.load(page, tmp_path / "broken.png", height=200)
    assert (loaded.console, loaded.requests) == (['"broken", source: ' + page.as_uri() + " (1)"],
                                                 ["http://127.0.0.1:9/x.png"])


# The reports the README shows: a faulty board's basic run, a healthy output run and the
# unit's history (BENCHSOURCE_SCREENSHOTS=DIR keeps each as DIR/report-NAME.png).
REPORTS = [("faulty-run", lambda store: ["--run", run_ids(store)[2]]),
           ("output-run", lambda store: ["--run", run_ids(store)[1]]),
           ("history", lambda store: ["--unit", "SN-0042"])]


def load_report(store, tmp_path, selection, name, height):
    """The report of these options loads with no console message and no request; its
    screenshot goes to BENCHSOURCE_SCREENSHOTS as report-NAME.png when that is set."""
    page = tmp_path / "report.html"
    subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(store), *selection,
                    "-o", str(page)], check=True)
    loaded = browser.load(page, tmp_path / "report.png")
    assert (loaded.console, loaded.requests) == ([], [])
    assert loaded.screenshot.read_bytes().startswith(b"\x89PNG")
    folder = os.environ.get("BENCHSOURCE_SCREENSHOTS")
    if folder:
        browser.load(page, Path(folder) / f"report-{name}.png", height=height)


@pytest.mark.parametrize("name, selection", REPORTS, ids=[name for name, _ in REPORTS])
def test_the_reports_load_cleanly(store, tmp_path, name, selection):  # noqa: F811
    load_report(store, tmp_path, selection(store), name, 1600)


# The certificate and a run's header with what judged it (limit set, meter record,
# decision rule, an indeterminate line): report-certificate.png and report-run-basis.png.
CERTIFIED = [("certificate", lambda runs: ["--certificate", "--unit", "SN-7"], 1800),
             ("run-basis", lambda runs: ["--run", runs["SN-8"][2].id], 760)]


@pytest.mark.parametrize("name, selection, height", CERTIFIED, ids=[name for name, *_ in CERTIFIED])
def test_the_certificate_and_a_runs_basis_load_cleanly(certified, tmp_path, name, selection, height):  # noqa: F811
    store, runs = certified
    load_report(store, tmp_path, selection(runs), name, height)
