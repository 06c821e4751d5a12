"""The report of a run stopped by a signal: ABORTED, not FAIL, and no part of the pass rate."""
import os
import re
import signal
import subprocess
import time

import pytest

from session import build_program, diagnostics, make_report


def stopped_run(benchsim, folder, lines):
    """A paced basic run of unit SN-0042 stopped by SIGTERM once `lines` result lines are judged."""
    events = folder / "stopped.jsonl"
    environment = dict(os.environ, BENCHSOURCE_UNIT="SN-0042", BENCHSOURCE_STATION="bench-7",
                       BENCHSOURCE_OPERATOR="tester", BENCHSOURCE_EVENTS=str(events))
    environment.pop("BENCHSOURCE_RESULTS", None)
    sim = subprocess.Popen([os.path.abspath(benchsim), "--pace", "--", build_program("benchtool"), "-b", "0"],
                           cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=environment)
    try:
        sim.stdin.write(b"7\n99\n")
        sim.stdin.flush()
        deadline = time.monotonic() + 60  # a hang catcher
        while time.monotonic() < deadline:
            if events.exists() and events.read_text().count('"event":"line"') >= lines:
                break
            time.sleep(0.01)
        with open(f"/proc/{sim.pid}/task/{sim.pid}/children") as children:
            tool = int(children.read().split()[0])
        os.kill(tool, signal.SIGTERM)  # benchtool itself, as a station stops it
        assert sim.wait(timeout=30) == 128 + signal.SIGTERM
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()


@pytest.fixture(scope="module")
def store(request, tmp_path_factory):
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("report_aborted")
    diagnostics(benchsim, folder, "7\n99\n")
    stopped_run(benchsim, folder, 4)
    return folder / "data" / "results.sqlite"


def stored(store):
    from benchsource.results import Store
    with Store(store) as opened:
        return opened.runs(lines=True)


def test_the_stopped_run_is_aborted_not_failed(store, tmp_path):
    runs = stored(store)
    assert [(run.verdict, run.aborted, run.line_count) for run in runs] == [("pass", False, 53), ("aborted", True, 4)]
    page = make_report(tmp_path, "--store", str(store), "--run", runs[1].id)
    assert ('<span class="verdict aborted">ABORTED</span> (stopped by a signal after 4 result lines, 0 of them failed)'
            in page)
    assert 'class="verdict fail"' not in page
    assert re.findall(r'<tr class="(\w+)" id="line-\d+">', page) == ["pass"] * 4


def test_the_history_counts_the_stopped_run_neither_way(store, tmp_path):
    runs = stored(store)
    page = make_report(tmp_path, "--store", str(store), "--unit", "SN-0042")
    assert "<p>2 runs, 1 passed, 1 aborted, from " in page
    rows = re.findall(r'<tr class="(\w+)"><td>[^<]*</td><td>([^<]*)</td><td>[^<]*</td><td>([^<]*)</td>', page)
    assert rows == [("pass", runs[0].id, "PASS"), ("aborted", runs[1].id, "ABORTED")]

    from benchsource import plots
    figure = plots.yield_figure(runs)
    bars = figure.axes[0].patches
    if runs[0].started[:10] == runs[1].started[:10]:
        assert [bar.get_height() for bar in bars] == [100.0]  # the one run that ran to its end passed
        assert [text.get_text() for text in figure.axes[0].texts] == ["1/1 (1 aborted)"]
    else:  # the two runs on either side of midnight (UTC)
        assert [bar.get_height() for bar in bars] == [100.0, 0.0]
        assert [text.get_text() for text in figure.axes[0].texts] == ["1/1", "0/0 (1 aborted)"]
    only_stopped = plots.yield_figure(runs[1:])
    assert [bar.get_height() for bar in only_stopped.axes[0].patches] == [0.0]
    assert [text.get_text() for text in only_stopped.axes[0].texts] == ["0/0 (1 aborted)"]
