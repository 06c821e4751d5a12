"""Reading the run-event feed: benchtool's events over a pipe while it runs, and lines of
kinds and fields this reader does not know."""
import math
import os
import subprocess

import pytest

from benchsource import events
from session import build_program


def benchtool_feed(tmp_path, settings=None):
    """The events of benchtool -b 0 running the basic tests, its feed on a pipe read here
    while it runs: each event with whether benchtool was still running when it came.
    settings (bytes to bytes) go to its environment."""
    read_end, write_end = os.pipe()
    environment = dict(os.environb)
    environment.update({b"BENCHSOURCE_EVENTS": f"fd:{write_end}".encode(), b"BENCHSOURCE_RESULTS": b"off"})
    environment.update(settings or {})
    process = subprocess.Popen([build_program("benchtool"), "-b", "0"], cwd=tmp_path, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, env=environment, pass_fds=(write_end,))
    os.close(write_end)
    process.stdin.write(b"7\n99\n")
    process.stdin.close()
    try:
        return [(event, process.poll() is None) for event in events.read_events(read_end)]
    finally:
        os.close(read_end)
        assert process.wait(timeout=120) == 0


def test_a_basic_run_is_read_event_by_event_while_it_runs(benchsim, tmp_path):
    seen = benchtool_feed(tmp_path)
    kinds = [type(event) for event, _ in seen]
    # The first event comes while the writer writes: far more follows than a pipe holds.
    assert seen[0][1]
    assert kinds[:4] == [events.Session, events.Bench, events.Bench, events.RunBegin] and kinds[-1] is events.RunEnd
    assert [event.seq for event, _ in seen] == list(range(len(seen)))
    session, instrument, firmware, begin = (event for event, _ in seen[:4])
    assert (session.program, instrument.instrument, firmware.firmware["application"]) == (
        "benchtool", 0, "Bench Source Simulator")
    assert (begin.kind, begin.selector) == ("basic", 0)
    run_events = [event for event, _ in seen if isinstance(event, events.RunEvent)]
    assert {event.run for event in run_events} == {begin.run}

    runs = events.collect_runs(event for event, _ in seen)
    assert len(runs) == 1
    run, end = runs[0], seen[-1][0]
    assert (run.verdict, run.meter, run.record, end.lines, end.failed, end.dropped) == (
        "pass", "BENCHSIM-DMM", "off", 53, 0, 0)
    assert [line.position for line in run.lines] == list(range(1, 54)) and all(line.passed for line in run.lines)
    assert [line.ordinal for line in run.lines if line.name == "Offset DAC POS Linearity"] == [1, 2]
    readings = [event for event in run_events if isinstance(event, events.Reading)]
    ends = [event for event in run_events if isinstance(event, events.GroupEnd)]
    assert len(readings) == end.readings == sum(group.readings for group in ends) == 844
    assert [len(sweep.rows) for sweep in run.sweeps][:3] == [75, 75, 31]
    assert all(len(row) == len(sweep.columns) for sweep in run.sweeps for row in sweep.rows)


@pytest.mark.benchsim(meter_fault="nan")
def test_a_dead_meters_readings_are_nan_and_texts_keep_their_bytes(benchsim, tmp_path):
    seen = [event for event, _ in benchtool_feed(tmp_path, {b"BENCHSOURCE_OPERATOR": b"op\xff\xc3\xa9\n",
                                                            b"BENCHSOURCE_UNIT": b"SN-\x80"})]
    begin = next(event for event in seen if isinstance(event, events.RunBegin))
    assert begin.operator.encode("utf-8", "surrogateescape") == b"op\xff\xc3\xa9\n"
    assert begin.unit == "SN-\udc80"
    readings = [event.value for event in seen if isinstance(event, events.Reading)]
    assert readings and all(math.isnan(value) for value in readings)


def test_unknown_kinds_and_fields_are_skipped_and_a_line_that_is_not_json_is_named(tmp_path):
    feed = tmp_path / "events.jsonl"
    feed.write_text(
        '{"v":2,"seq":0,"time":"2027-01-02T10:50:24.038960Z","event":"session","program":"benchrun",'
        '"software":"1.1.0","host":"bench-7"}\n'
        '{"v":2,"seq":1,"time":"2027-01-02T10:50:24.039000Z","event":"calibration_step","run":"r","step":4}\n'
        "\n"
        '{"v":1,"seq":2,"time":"2027-01-02T10:50:24.040047Z","event":"run_end","run":"r"\n', encoding="utf-8")
    reader = events.read_events(feed)
    assert next(reader) == events.Session(seq=0, time="2027-01-02T10:50:24.038960Z", program="benchrun",
                                          software="1.1.0")
    with pytest.raises(events.FeedError, match=r"^event feed line 4: not JSON") as error:
        next(reader)
    assert error.value.line_number == 4
    reader.close()
    with pytest.raises(events.FeedError, match='line 1: a line event without "ordinal"'):
        events.parse_event('{"v":1,"seq":9,"time":"t","event":"line","run":"r","group":"g","name":"n"}')
