"""Texts from the instrument and the operator are data: whatever bytes a station, an
operator, a unit or a firmware text holds, the exports stay well formed, the reader reads
them, the report shows them as they are (a dollar sign is not mathtext) and a bad row of
the store is named and skipped."""
import csv
import html
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import pytest

import benchsource
from benchsource.results import Store, StoreWarning
from session import build_program, diagnostics, make_report, pdf_info, pdf_text

# The settings of the recorded run: a terminal's escape sequence, control characters and
# bytes that are not UTF-8 (0xFF 0xFE, given through the environment as they are); TeX
# that mathtext cannot parse; dollar signs and the characters markup gives meaning to.
STATION = "st\x1b[31m\x01\x7f\n\tend\udcff\udcfe"
OPERATOR = "J$^{x}$ $\\foo{$"
UNIT = "Price $5 and $6 <&>\"'"
FIRMWARE = b"1.0\xff\xfe\x1b[2J"  # as an older store may hold it
# How they read: bytes that are not UTF-8 as \xHH, the rest as it is.
STATION_READ = "st\x1b[31m\x01\x7f\n\tend\\xff\\xfe"
FIRMWARE_READ = "1.0\\xff\\xfe\x1b[2J"
# How they are shown (terminal, XML, report): control characters as \xHH too.
STATION_SHOWN = "st\\x1b[31m\\x01\\x7f\\x0a\\x09end\\xff\\xfe"
FIRMWARE_SHOWN = "1.0\\xff\\xfe\\x1b[2J"


@pytest.fixture(scope="module")
def recorded(request, tmp_path_factory):
    """The store of a basic run with those texts, and the run's id."""
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("hostile")
    diagnostics(benchsim, folder, "7\n99\n", unit=UNIT,
                settings={"BENCHSOURCE_STATION": STATION, "BENCHSOURCE_OPERATOR": OPERATOR})
    store = folder / "data" / "results.sqlite"
    with sqlite3.connect(store) as connection:
        connection.execute("UPDATE run SET fw_firmware = CAST(? AS TEXT)", (FIRMWARE,))
    with sqlite3.connect(store) as connection:
        (run_id,), = connection.execute("SELECT id FROM run").fetchall()
    return store, run_id


def benchresults(store, *arguments):
    """benchresults --store STORE ARGUMENTS: its exit status, output (bytes) and error."""
    done = subprocess.run([build_program("benchresults", "benchresults"), "--store", str(store), *arguments],
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "backslashreplace")


def test_exports_are_well_formed_and_hold_the_texts(recorded):
    store, run_id = recorded
    status, junit, error = benchresults(store, "export", run_id, "--format", "junit")
    assert status == 0, error
    suites = ElementTree.fromstring(junit)  # expat: XML 1.0 as it is
    assert {suite.get("hostname") for suite in suites} == {STATION_SHOWN}
    assert len(suites.findall("testsuite/testcase")) == 53

    status, text, error = benchresults(store, "export", run_id, "--format", "json")
    assert status == 0, error
    record = json.loads(text.decode("utf-8"))
    assert (record["station"], record["operator"], record["unit"], record["firmware"]["firmware"]) == (
        STATION_READ, OPERATOR, UNIT, FIRMWARE_READ)
    with Store(store) as opened:
        assert opened.run(run_id).as_record() == record

    status, text, error = benchresults(store, "export", run_id, "--format", "csv")
    assert status == 0, error
    rows = list(csv.reader(io.StringIO(text.decode("utf-8"), newline="")))
    assert rows[0] == ["run", "group", "sweep", "point", "column", "value", "unit", "low", "high",
                       "limit_set", "limit_set_sha256", "uncertainty", "decision"]
    assert {(len(row), row[0]) for row in rows[1:]} == {(13, run_id)}


def test_the_report_shows_the_texts_as_they_are(recorded, tmp_path):
    store, run_id = recorded
    page = make_report(tmp_path, "--store", str(store), "--run", run_id)
    for name, shown in (("Station", STATION_SHOWN), ("Operator", OPERATOR), ("Unit", UNIT)):
        assert f"<th>{name}</th><td>{html.escape(shown)}</td>" in page
    assert f"<th>Firmware</th><td>{html.escape(FIRMWARE_SHOWN)} · " in page
    # The PDF is the page printed: the texts in its table, and in its running header on
    # every page (a style sheet's string, which no text ends).
    pages = pdf_text(tmp_path / "report.pdf").split("\f")[:-1]
    for shown in (STATION_SHOWN, OPERATOR, UNIT, FIRMWARE_SHOWN):
        assert shown in pages[0], shown
    assert pages and all(f"Basic run of unit {UNIT}\n" in text for text in pages)
    assert pdf_info(tmp_path / "report.pdf")["Title"] == f"Basic run of unit {UNIT}, run {run_id}"

    page = make_report(tmp_path, "--store", str(store), "--unit", UNIT)
    assert f"<h1>History of unit {html.escape(UNIT)}</h1>" in page
    assert f"History of unit {UNIT}\n" in pdf_text(tmp_path / "report.pdf")


def add_bad_rows(store, run_id):
    """Copies of the run with a number column and a time that hold other texts, and a
    result line of the run whose value is a text."""
    with sqlite3.connect(store) as connection:
        columns = [row[1] for row in connection.execute("PRAGMA table_info(run)")]
        for run, column, value in (("bad-number", "instrument", "zero"), ("bad-time", "started", "yesterday")):
            chosen = ", ".join("?" if name in ("id", column) else name for name in columns)
            values = [run if name == "id" else value for name in columns if name in ("id", column)]
            connection.execute(f"INSERT INTO run SELECT {chosen} FROM run WHERE id = ?", (*values, run_id))
        connection.execute("UPDATE result_line SET value = 'high' WHERE run_id = ? AND position = 3", (run_id,))


def test_a_bad_row_is_named_and_skipped_and_the_rest_read(recorded, tmp_path):
    store = tmp_path / "results.sqlite"
    shutil.copy(recorded[0], store)
    run_id = recorded[1]
    add_bad_rows(store, run_id)
    skipped = [f"{store}: skipped run bad-number: instrument 'zero' is not a whole number",
               f"{store}: skipped run bad-time: started 'yesterday' is not a time",
               f"{store}: skipped result line 3 of run {run_id}: value 'high' is not a number"]
    with Store(store) as opened, pytest.warns(StoreWarning) as warned:
        runs = opened.runs(lines=True)
    assert [str(warning.message) for warning in warned] == skipped
    assert [(run.id, len(run.lines)) for run in runs] == [(run_id, 52)]

    done = subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(store), "--unit", UNIT,
                           "-o", str(tmp_path / "history.html")], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "".join(f"benchsource: report: {line}\n" for line in skipped))
    assert "<p>1 runs, 1 passed" in (tmp_path / "history.html").read_text(encoding="utf-8")

    status, listing, error = benchresults(store, "list")
    assert (status, len(listing.splitlines())) == (0, 4), error  # benchresults lists them as they are


def test_a_store_in_a_folder_that_cannot_be_written_is_read(recorded):
    folder = tempfile.mkdtemp(prefix="read-only-store.")  # in /tmp, where another user can reach it
    try:
        shutil.copy(recorded[0], folder)
        os.chmod(os.path.join(folder, "results.sqlite"), 0o444)
        os.chmod(folder, 0o555)
        # root writes anywhere: the reader runs as nobody then.
        user = "nobody" if os.geteuid() == 0 else None
        done = subprocess.run(
            [sys.executable, "-c", "import json, sys; from benchsource.results import Store\n"
             "with Store(sys.argv[1]) as store: print(json.dumps([store.run(run.id).as_record() for run in store.runs()]))",
             os.path.join(folder, "results.sqlite")], capture_output=True, text=True, user=user, cwd=folder,
            env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(benchsource.__file__))))
        assert done.returncode == 0, done.stderr
        with Store(recorded[0]) as opened:
            assert json.loads(done.stdout) == [opened.run(recorded[1]).as_record()]
        assert sorted(os.listdir(folder)) == ["results.sqlite"]
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)
