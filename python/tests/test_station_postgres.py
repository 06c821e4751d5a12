"""A station whose store is a line's PostgreSQL server: its runs go there, and its
history, exports and report read them back. Runs inside pg_virtualenv (ctest
python.station_postgres), whose throw-away cluster the URL postgresql:// reaches."""
import json
import os

import pytest

from station_fixture import StationProcess, bench, exported, request, state, wait_for  # noqa: F401
from test_station_security import form_csrf

SERVER = "postgresql://"
pytestmark = pytest.mark.skipif(not (os.environ.get("PGVERSION") and os.environ.get("PGPORT")),
                                reason="not inside a throw-away PostgreSQL cluster (pg_virtualenv)")


@pytest.mark.parametrize("bench", [{"faults": ["minor-gain"], "pace": False}], indirect=True)
def test_runs_go_to_the_server_and_its_history_shows_them(bench, tmp_path):
    pytest.importorskip("psycopg2")
    with StationProcess(tmp_path / "station", arguments=["--store", SERVER]) as station:
        _, _, page = request(station.url + "/")
        request(station.url + "/boards/0/start", data={"csrf": form_csrf(page), "unit": "SN-PG", "operator": "ada",
                                                       "plan": "basic"})
        job = wait_for(lambda: state(station)[0]["state"] == "done" and state(station)[0], what="the run")
        run_id = job["runs"][0]["id"]
        assert job["verdict"] == "fail"
        assert not (station.folder / "data" / "results.sqlite").exists()
        status, _, history = request(station.url + "/history?unit=SN-PG")
        assert status == 200 and f'data-run="{run_id}"' in history and '<p id="total">1 runs</p>' in history
        status, _, body = request(f"{station.url}/runs/{run_id}/export/json")
        assert status == 200 and json.loads(body) == exported(SERVER, run_id)
        status, _, report = request(f"{station.url}/runs/{run_id}/report")
        assert status == 200 and "SN-PG" in report
