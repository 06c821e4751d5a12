"""Sessions of benchrun under benchsim: the events while they happen, the runs as the
results store records them, and the verdicts of a faulty board, a missing meter and a stop."""
import os
import signal
import socket
import subprocess
import sys

import pytest

from benchsource import events
from benchsource.results import Store
from benchsource.session import Session, SessionError, find_benchrun


@pytest.fixture
def benchrun():
    """benchrun's path, as a Session finds it; the tests skip while it is not built."""
    try:
        program = find_benchrun()
    except SessionError as error:
        pytest.skip(str(error))
    if not os.access(program, os.X_OK):
        pytest.skip(f"benchrun not built: {program}")
    return program


def session(tmp_path, **options):
    """A Session of unit SN-0042 run in tmp_path, recording into its own store."""
    options.setdefault("env", {"BENCHSOURCE_RESULTS": str(tmp_path / "results.sqlite")})
    return Session(0, unit="SN-0042", operator="tester", cwd=tmp_path, **options)


def stored_lines(tmp_path, run_id):
    with Store(tmp_path / "results.sqlite") as store:
        run = store.run(run_id)
    return run, [(l.position, l.occurrence, l.group, l.name, l.value, l.low, l.high, l.unit, l.passed)
                 for l in run.lines]


def lines_of(run):
    return [(l.position, l.ordinal, l.group, l.name, l.value, l.low, l.high, l.unit, l.passed) for l in run.lines]


def test_the_callback_sees_each_line_while_benchrun_runs(benchsim, benchrun, tmp_path):
    bench = session(tmp_path)
    seen = []
    result = bench.run("basic", on_event=lambda event: seen.append((event, bench.process.poll() is None)))
    assert (result.status, result.verdict, bench.process) == (0, "pass", None)
    assert result.console.endswith("benchrun: unit SN-0042: PASS (1 run)\n")
    [run] = result.runs
    assert (run.kind, run.selector, run.unit, run.operator, run.verdict, run.meter) == (
        "basic", 0, "SN-0042", "tester", "pass", "BENCHSIM-DMM")
    lines = [(event, running) for event, running in seen if isinstance(event, events.Line)]
    assert [event for event, _ in lines] == run.lines and len(run.lines) == 53
    # The first line is told while benchrun still runs: far more of the feed follows it
    # than the pipe holds, and benchrun waits for its reader before it ends.
    assert lines[0][1]
    assert isinstance(seen[-1][0], events.RunEnd)


@pytest.mark.benchsim(faults=["minor-gain"])
def test_a_faulty_board_fails_with_its_two_lines_as_the_store_records_them(benchsim, benchrun, tmp_path):
    result = session(tmp_path).run(["basic", "output:1"])
    assert (result.status, result.verdict) == (1, "fail")
    assert [(run.kind, run.verdict) for run in result.runs] == [("basic", "fail"), ("output", "pass")]
    assert [(line.name, line.ordinal) for line in result.failed_lines] == [
        ("Minor DAC 10V Gain", 1), ("Minor DAC 5V Gain", 1)]
    assert result.console.endswith("benchrun: unit SN-0042: FAIL (2 runs, 1 failed)\n")
    for run in result.runs:
        stored, lines = stored_lines(tmp_path, run.id)
        assert lines_of(run) == lines
        assert (stored.kind, stored.verdict, stored.meter, stored.firmware) == (
            run.kind, run.verdict, run.meter, run.firmware)
        assert [(s.group, s.name, s.columns, s.units, s.points) for s in stored.sweeps] == [
            (s.group, s.name, s.columns, s.units, [list(row) for row in s.rows]) for s in run.sweeps]


@pytest.mark.benchsim(meter_fault="absent")
def test_no_meter_leaves_the_plan_incomplete(benchsim, benchrun, tmp_path):
    result = session(tmp_path).run("basic,output:10")
    assert (result.status, result.verdict) == (3, "incomplete")
    assert [(run.kind, run.verdict) for run in result.runs] == [("basic", "incomplete")]
    assert "no voltmeter answered" in result.errors


def test_the_meter_setting_reaches_benchrun(benchsim, benchrun, tmp_path):
    with socket.socket() as closed:  # bound, never listening: a connection is refused
        closed.bind(("127.0.0.1", 0))
        meter = f"tcpip://127.0.0.1:{closed.getsockname()[1]}"
        result = session(tmp_path, meter=meter).run("basic")
    assert (result.status, result.verdict) == (3, "incomplete")
    assert meter in result.errors


CTRL_C_SCRIPT = """
import signal, sys
from benchsource import events
from benchsource.session import Session, SessionStopped
signal.signal(signal.SIGINT, signal.default_int_handler)
def show(event):
    if isinstance(event, events.SweepRow):
        print("step", event.values[0], flush=True)
try:
    Session(0, unit="SN-0042", cwd=sys.argv[1]).run("warmup:600:1,basic", on_event=show)
except SessionStopped as stop:
    result = stop.result
    print(result.status, result.verdict, [(run.kind, run.verdict, run.signal) for run in result.runs], flush=True)
"""


def test_a_ctrl_c_records_the_run_under_way_as_aborted(benchsim, benchrun, tmp_path):
    # A Python program running a ten-minute warm-up, stopped as Ctrl-C stops it.
    python = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT, str(tmp_path)], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, BENCHSOURCE_RESULTS=str(tmp_path / "results.sqlite")))
    assert python.stdout.readline() == "step 0.0\n"
    python.send_signal(signal.SIGINT)
    output = python.communicate(timeout=120)[0]
    assert python.returncode == 0
    assert output.splitlines()[-1] == "130 aborted [('warmup', 'aborted', 2)]"
    with Store(tmp_path / "results.sqlite") as store:
        assert [(run.kind, run.verdict) for run in store.runs()] == [("warmup", "aborted")]


def test_a_callback_that_raises_stops_benchrun(benchsim, benchrun, tmp_path):
    def broken(event):
        if isinstance(event, events.SweepRow):
            raise RuntimeError("the station lost its display")

    with pytest.raises(RuntimeError, match="lost its display"):
        session(tmp_path).run("warmup:600:1", on_event=broken)
    with Store(tmp_path / "results.sqlite") as store:
        assert [(run.kind, run.verdict) for run in store.runs()] == [("warmup", "aborted")]


def test_a_plan_benchrun_refuses_and_a_missing_program_raise(benchsim, benchrun, tmp_path):
    with pytest.raises(SessionError, match="benchrun refused its arguments: .*plan") as refused:
        session(tmp_path).run("basic,nonsense")
    assert refused.value.result.status == 2
    with pytest.raises(SessionError, match="cannot run"):
        session(tmp_path, program=tmp_path / "no-benchrun").run()
