"""A small line's store for the tests of the line report and the station's figures page:
bench/fleet.py's runs made from a real basic run (noise, a drifting unit, nine shifted
runs, a biased station), its drift steep enough to be found within the period."""
import html.parser
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from session import build_program, diagnostics

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import fleet as fleets  # noqa: E402

FLEET = fleets.Fleet(runs=600, units=30, stations=4, days=40.0, seed=3, drift_sigmas_per_day=0.3)
SINCE, UNTIL = "2026-01-01", "2026-02-05"


SERVER = "postgresql://"
ON_SERVER = bool(os.environ.get("PGVERSION") and os.environ.get("PGPORT"))
SCHEMA = ROOT / "results" / "schema.sql"


@pytest.fixture(scope="module")
def line_template(request, tmp_path_factory):
    """The store of the real basic run the fleet is made of."""
    folder = tmp_path_factory.mktemp("template")
    diagnostics(request.config.getoption("--benchsim") or "benchsim", folder, "7\n99\n")
    return folder / "data" / "results.sqlite"


@pytest.fixture(scope="module")
def line_sqlite(line_template, tmp_path_factory):
    path = tmp_path_factory.mktemp("line") / "line.sqlite"
    fleets.make_sqlite(str(line_template), str(SCHEMA), str(path), FLEET)
    return path


@pytest.fixture(scope="module", params=["sqlite", "postgresql"])
def line_store(request, line_template, line_sqlite):
    """The line's store: a SQLite file, and inside pg_virtualenv (ctest python.figures_postgres)
    a PostgreSQL server too."""
    if request.param == "sqlite":
        return line_sqlite
    if not ON_SERVER:
        pytest.skip("not inside a throw-away PostgreSQL cluster (pg_virtualenv)")
    pytest.importorskip("psycopg2")
    fleets.make_postgres(str(line_template), str(SCHEMA), SERVER, build_program("benchresults", "benchresults"), FLEET)
    return SERVER


def figure(store, *arguments):
    """benchresults' figure as JSON."""
    done = subprocess.run([build_program("benchresults", "benchresults"), "--store", str(store), arguments[0],
                           "--format=json", *arguments[1:]], capture_output=True, text=True, timeout=120)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


class _Figures(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found, self.open, self.depth, self.row, self.cell = {}, None, 0, None, None

    def handle_starttag(self, tag, attrs):
        name = dict(attrs).get("data-figure")
        if name and self.open is None:
            self.open, self.tag, self.depth = name, tag, 0
            self.found[name] = [] if tag == "table" else ""
        if self.open is None:
            return
        self.depth += tag == self.tag
        if tag == "tr":
            self.row = []
        elif tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if self.open is None:
            return
        if tag == "td" and self.row is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr":
            if self.row:
                self.found[self.open].append(self.row)
            self.row = None
        elif tag == self.tag:
            self.depth -= 1
            if self.depth == 0:
                self.open = None

    def handle_data(self, data):
        if self.open is None:
            return
        if self.cell is not None:
            self.cell += data
        elif self.tag != "table":
            self.found[self.open] += data


def shown_figures(page):
    """What the page shows of each figure (data-figure): a table's body rows as lists of
    cell texts, a paragraph's text."""
    parser = _Figures()
    parser.feed(page)
    return parser.found
