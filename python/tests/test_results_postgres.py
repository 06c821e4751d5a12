"""A PostgreSQL store read through psycopg2: the runs a session recorded on the server read
back as benchresults exports them. Runs inside pg_virtualenv (ctest python.postgres),
which makes a throw-away cluster that the URL postgresql:// reaches; skips elsewhere."""
import math
import os

import pytest

from benchsource.results import Store
from long_history import FILTERS, pages, plant
from session import diagnostics, exported

SERVER = "postgresql://"
pytestmark = pytest.mark.skipif(not (os.environ.get("PGVERSION") and os.environ.get("PGPORT")),
                                reason="not inside a throw-away PostgreSQL cluster (pg_virtualenv)")


def test_server_runs_read_back_as_benchresults_exports_them(request, tmp_path):
    pytest.importorskip("psycopg2")
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    diagnostics(benchsim, tmp_path, "7\n99\n", ["--fault", "minor-gain"], unit="SN-PG", store=SERVER)
    with Store(SERVER) as store:
        runs = store.runs(unit="SN-PG", verdict="fail")
        assert [run.kind for run in runs] == ["basic"]
        run = store.run(runs[0].id)
        assert run.as_record() == exported(tmp_path, run.id, store=SERVER)
        assert store.runs(unit="SN-PG", lines=True)[0].lines == run.lines


@pytest.mark.parametrize("filters", FILTERS, ids=lambda filters: ",".join(filters))
def test_a_long_history_on_the_server_summed_per_day_is_drawn_as_from_every_line(request, tmp_path_factory, filters):
    psycopg2 = pytest.importorskip("psycopg2")
    folder = tmp_path_factory.getbasetemp() / "long-history"
    if not folder.exists():  # planted once, for each filter's page
        folder.mkdir()
        diagnostics(request.config.getoption("--benchsim") or "benchsim", folder, "7\n99\n", store=SERVER)
        connection = psycopg2.connect(SERVER)
        plant(connection, "%s", "SN-0042", math.nan)  # the server keeps a NaN as one
        connection.close()
    page, drawn = pages(SERVER, filters, folder)
    assert page == drawn
    assert "per day: lowest to highest, and mean" in page and "fill: #d62728" in page
