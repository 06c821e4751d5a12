"""A PostgreSQL store read through psycopg2: the runs a session recorded on the server read
back as benchresults exports them. Runs inside pg_virtualenv (ctest python.postgres),
which makes a throw-away cluster that the URL postgresql:// reaches; skips elsewhere."""
import os

import pytest

from benchsource.results import Store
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
