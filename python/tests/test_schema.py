"""The schema the C++ store writes is the one benchsource._schema describes, and the reader
takes every column of it: a store filled by benchtool under benchsim, read raw with sqlite3
and through benchsource.results."""
import math
import sqlite3

import pytest

from benchsource import _schema
from benchsource.results import Store
from session import diagnostics

# Where each column of each table shows in what the reader returns. A column the schema
# gains fails the test until the reader (and this table) take it.
RUN_FIELDS = {
    "id": lambda run: run.id, "started": lambda run: run.started, "ended": lambda run: run.ended,
    "station": lambda run: run.station, "operator": lambda run: run.operator, "unit": lambda run: run.unit,
    "instrument": lambda run: run.instrument, "meter": lambda run: run.meter, "software": lambda run: run.software,
    "kind": lambda run: run.kind, "selector": lambda run: run.selector, "verdict": lambda run: run.verdict,
    "line_count": lambda run: run.line_count, "failed_count": lambda run: run.failed_count,
    "failed_readings": lambda run: run.failed_readings,
    **{_schema.FIRMWARE_PREFIX + name: (lambda run, name=name: run.firmware[name]) for name in _schema.FIRMWARE_FIELDS},
}
LINE_FIELDS = {
    "run_id": lambda run, line: run.id, "position": lambda run, line: line.position,
    "occurrence": lambda run, line: line.occurrence, "grp": lambda run, line: line.group,
    "name": lambda run, line: line.name, "value": lambda run, line: line.value, "low": lambda run, line: line.low,
    "high": lambda run, line: line.high, "unit": lambda run, line: line.unit,
    "passed": lambda run, line: int(line.passed), "sweep": lambda run, line: line.sweep,
}
SWEEP_FIELDS = {
    "run_id": lambda run, index: run.id, "position": lambda run, index: index,
    "grp": lambda run, index: run.sweeps[index].group, "name": lambda run, index: run.sweeps[index].name,
    "columns": lambda run, index: ",".join(run.sweeps[index].columns),
    "units": lambda run, index: ",".join(run.sweeps[index].units),
    "points": lambda run, index: run.sweeps[index].points,
}


@pytest.fixture(scope="module")
def store_path(request, tmp_path_factory):
    """A store holding a healthy board's basic and output runs (with sweeps) and a faulty board's basic run."""
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("store")
    diagnostics(benchsim, folder, "7\n8,10\n99\n")
    diagnostics(benchsim, folder, "7\n99\n", ["--fault", "minor-gain"], unit="SN-0043")
    return folder / "data" / "results.sqlite"


def raw_rows(path, table, order):
    """The table's rows as {column: value}, as SQLite holds them."""
    with sqlite3.connect(path) as db:
        db.row_factory = sqlite3.Row
        return [dict(row) for row in db.execute(f"SELECT * FROM {table} ORDER BY {order}")]


def same(stored, read):
    """A stored value and the reader's: NULL reads as NaN, a sweep's points as rows of numbers."""
    if stored is None:
        return isinstance(read, float) and math.isnan(read)
    if isinstance(read, list):
        rows = [[float(number) for number in row.split(",")] for row in stored.splitlines() if row]
        return len(rows) == len(read) and all(same_numbers(a, b) for a, b in zip(rows, read))
    return stored == read


def same_numbers(stored, read):
    return len(stored) == len(read) and all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(stored, read))


def test_the_store_written_holds_the_tables_and_columns_of_the_schema_module(store_path):
    with sqlite3.connect(store_path) as db:
        tables = [name for (name,) in db.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid")]
        assert tables == list(_schema.TABLES)
        for table in tables:
            assert tuple(row[1] for row in db.execute(f"PRAGMA table_info({table})")) == _schema.TABLES[table], table
        assert db.execute("SELECT max(version) FROM schema_version").fetchone()[0] == _schema.SCHEMA_VERSION
    assert _schema.RUN_COLUMNS == _schema.TABLES["run"]
    assert [column for column in _schema.RUN_COLUMNS if column.startswith(_schema.FIRMWARE_PREFIX)] == [
        _schema.FIRMWARE_PREFIX + name for name in _schema.FIRMWARE_FIELDS]


def test_the_reader_takes_every_column_of_every_run_line_and_sweep(store_path):
    assert set(RUN_FIELDS) == set(_schema.RUN_COLUMNS)
    assert set(LINE_FIELDS) == set(_schema.RESULT_LINE_COLUMNS)
    assert set(SWEEP_FIELDS) == set(_schema.SWEEP_COLUMNS)
    lines = raw_rows(store_path, "result_line", "run_id, position")
    sweeps = raw_rows(store_path, "sweep", "run_id, position")
    runs = raw_rows(store_path, "run", "started, id")
    assert len(runs) == 3 and lines and sweeps
    with Store(store_path) as store:
        assert [run.id for run in store.runs()] == [row["id"] for row in runs]
        for stored_run in runs:
            run = store.run(stored_run["id"])
            for column, value in stored_run.items():
                assert same(value, RUN_FIELDS[column](run)), (column, value)
            run_lines = [row for row in lines if row["run_id"] == run.id]
            assert len(run_lines) == len(run.lines) == run.line_count
            for stored_line, line in zip(run_lines, run.lines):
                for column, value in stored_line.items():
                    assert same(value, LINE_FIELDS[column](run, line)), (column, value)
            run_sweeps = [row for row in sweeps if row["run_id"] == run.id]
            assert len(run_sweeps) == len(run.sweeps)
            for index, stored_sweep in enumerate(run_sweeps):
                for column, value in stored_sweep.items():
                    assert same(value, SWEEP_FIELDS[column](run, index)), (column, value)
