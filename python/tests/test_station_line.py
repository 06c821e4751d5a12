"""The line page: stations that record into one PostgreSQL server, seen live in Chromium
as their runs announce themselves there, and from the store's runs at page load. Runs
inside pg_virtualenv (ctest python.station_line), whose throw-away cluster the URL
postgresql:// reaches."""
import json
import os
import subprocess

import pytest

from station_fixture import StationProcess, browsers, build_program, keep_screenshot, wait_for  # noqa: F401
from station_fixture import request as http
from test_station_security import HEADERS

SERVER = "postgresql://"
pytestmark = pytest.mark.skipif(not (os.environ.get("PGVERSION") and os.environ.get("PGPORT")),
                                reason="not inside a throw-away PostgreSQL cluster (pg_virtualenv)")


@pytest.fixture(autouse=True)
def empty_server():
    """Each test starts from a server without runs."""
    psycopg2 = pytest.importorskip("psycopg2")
    connection = psycopg2.connect(SERVER)
    connection.autocommit = True
    with connection.cursor() as cursor:
        cursor.execute("SELECT to_regclass('run') IS NOT NULL")
        if cursor.fetchone()[0]:
            cursor.execute("TRUNCATE run CASCADE")
    connection.close()


class BenchRun:
    """benchrun of one station under a benchsim of its own, its runs announced on the line."""

    def __init__(self, benchsim, folder, station, plan, sim_options=(), announced=True):
        folder.mkdir(parents=True, exist_ok=True)
        environment = {name: value for name, value in os.environ.items() if not name.startswith("BENCHSOURCE_EVENTS")}
        environment.update(BENCHSOURCE_RESULTS=SERVER, BENCHSOURCE_STATION=station, BENCHSOURCE_PROGRESS="off")
        environment.pop("BENCHSOURCE_LINE", None)
        if announced:
            environment["BENCHSOURCE_LINE"] = "on"
        benchrun = os.environ.get("BENCHSOURCE_BENCHRUN") or build_program("benchrun", "benchrun")
        self.output = folder / "benchrun.out"
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen([benchsim, *sim_options, "--", benchrun, "-b", "0", f"--unit=SN-{station}",
                                             "--operator=ada", "--plan", plan], stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=subprocess.STDOUT, cwd=folder, env=environment)

    def finish(self):
        status = self.process.wait(timeout=300)
        return status, self.output.read_text(errors="replace")


def cards(driver):
    """Each card of the line page as shown: its fields' texts by name."""
    shown = driver.execute_script("""
        return [...document.querySelectorAll('#line .line-card')].map((card) => {
          const fields = {classes: card.className};
          for (const node of card.querySelectorAll('[data-field]')) fields[node.dataset.field] = node.textContent;
          return fields;
        });""")
    return {card["station"]: card for card in shown}


def drawn(driver):
    """Every announcement the page drew: [station, state, readings done, told at, drawn at] (ms)."""
    return driver.execute_script("return lineShown.map((entry) => [...entry]);")


def yields(passed, failed):
    percent = "no judged runs" if passed + failed == 0 else f"yield {100.0 * passed / (passed + failed):.1f} %"
    return f"today: {percent} · {passed} pass · {failed} fail · 0 aborted · 0 incomplete"


def test_three_stations_are_seen_live_with_their_verdicts(pytestconfig, tmp_path, browsers):
    pytest.importorskip("psycopg2")
    benchsim = pytestconfig.getoption("--benchsim")
    # A run the line did not hear (its station did not announce it): the store has it.
    earlier = BenchRun(benchsim, tmp_path / "earlier", "line-c", "output:0", announced=False)
    assert earlier.finish()[0] == 0
    with StationProcess(tmp_path / "station", arguments=["--store", SERVER], boards=[0]) as station:
        browser = browsers()
        browser.driver.get(station.url + "/line")
        page = cards(browser.driver)
        assert list(page) == ["line-c"]
        assert page["line-c"]["what"] == "PASS" and page["line-c"]["yield"] == yields(1, 0)
        wait_for(lambda: browser.driver.execute_script("return document.readyState") == "complete", what="the page")

        runs = {"line-a": BenchRun(benchsim, tmp_path / "a", "line-a", "output:0", ["--pace"]),
                "line-b": BenchRun(benchsim, tmp_path / "b", "line-b", "output:0", ["--pace", "--fault", "uncalibrated"]),
                "line-c": BenchRun(benchsim, tmp_path / "c", "line-c", "output:1", ["--pace"])}
        # A picture of the line under way: two stations done, one still running.
        shot = wait_for(lambda: (lambda shown: len(shown) == 3 and shown["line-a"]["what"] in ("PASS", "FAIL") and
                                 shown["line-b"]["what"] in ("PASS", "FAIL") and shown)(cards(browser.driver)),
                        what="two verdicts")
        if shot["line-c"]["what"].startswith("running"):
            keep_screenshot(browser.driver, "station-line")
        statuses = {name: run.finish()[0] for name, run in runs.items()}
        assert statuses == {"line-a": 0, "line-b": 1, "line-c": 0}
        expected = {"line-a": ("PASS", yields(1, 0)), "line-b": ("FAIL", yields(0, 1)),
                    "line-c": ("PASS", yields(2, 0))}
        wait_for(lambda: {name: (card["what"], card["yield"]) for name, card in cards(browser.driver).items()} ==
                 expected, what="the verdicts and yields")
        shown = cards(browser.driver)
        assert shown["line-b"]["unit"] == "SN-line-b · ada"
        assert "fail" in shown["line-b"]["classes"].split() and "pass" in shown["line-a"]["classes"].split()
        # Each station was drawn running, its readings counting, before its verdict.
        for name in runs:
            states = [(state, done) for station_name, state, done, _, _ in drawn(browser.driver) if station_name == name]
            assert any(state == "running" and done > 0 for state, done in states), (name, states)
            assert states[-1][0] == "idle", (name, states)
        console, _ = browser.collect()
        assert [line for line in console if "SEVERE" in line] == []
        assert browser.outside(station) == []
        status, headers, _ = http(station.url + "/line")
        assert status == 200 and {name: headers.get(name) for name in HEADERS} == HEADERS

    # A station started afresh shows the line as the store has it.
    with StationProcess(tmp_path / "again", arguments=["--store", SERVER], boards=[0]) as station:
        browser = browsers()
        browser.driver.get(station.url + "/line")
        wait_for(lambda: {name: (card["what"], card["yield"]) for name, card in cards(browser.driver).items()} ==
                 expected, what="the line from the store")


def test_a_station_with_a_sqlite_store_says_the_line_needs_a_server(tmp_path):
    with StationProcess(tmp_path / "station", boards=[0]) as station:
        status, _, page = http(station.url + "/line")
        assert status == 200 and 'id="no-line"' in page
        assert http(station.url + "/line/events")[0] == 404


def test_what_any_client_notifies_on_the_channel_is_checked_and_shown_as_text(tmp_path, browsers):
    """The channel is open to every client of the server: a payload that is not an
    announcement is let go, and the texts of one are drawn as text, never as markup."""
    import psycopg2
    hostile = '<img src=x onerror="document.title=\'owned\'">'
    base = {"v": 1, "event": "progress", "time": "2027-01-01T00:00:00.000Z", "unit": "</section><b>u</b>",
            "operator": "ada", "run": "r", "kind": "basic", "selector": 0, "started": "", "state": "running",
            "group": "offset DAC", "done": 3, "due": 9}
    payloads = ["not json", "[1, 2]", json.dumps({**base, "station": "line-v2", "v": 2}),
                json.dumps({**base, "station": "line-typed", "done": "3"}),
                json.dumps({**base, "station": "line-bool", "due": True}),
                json.dumps({**base, "station": "line-huge", "due": 1 << 60}),
                json.dumps({**base, "station": "line-verdict", "event": "run_end", "verdict": "<b>"}),
                json.dumps({**base, "station": ""}),
                json.dumps({**base, "station": hostile}),
                json.dumps({**base, "station": "line-ok"})]
    with StationProcess(tmp_path / "station", arguments=["--store", SERVER], boards=[0]) as station:
        browser = browsers()
        browser.driver.get(station.url + "/line")
        wait_for(lambda: browser.driver.execute_script("return document.readyState") == "complete", what="the page")
        connection = psycopg2.connect(SERVER)
        connection.autocommit = True
        # The station listens a moment after it starts: the notifications go once it does.
        with connection.cursor() as cursor:
            wait_for(lambda: cursor.execute("SELECT count(*) FROM pg_stat_activity WHERE application_name ="
                                            " 'benchstation line'") or cursor.fetchone()[0] == 1, what="the listener")
            for payload in payloads:
                cursor.execute("SELECT pg_notify('benchsource_line', %s)", (payload,))
        connection.close()
        shown = wait_for(lambda: (lambda page: "line-ok" in page and page)(cards(browser.driver)), what="line-ok")
        assert sorted(shown) == sorted([hostile, "line-ok"])
        assert shown[hostile]["unit"] == "</section><b>u</b> · ada"
        assert shown[hostile]["group"] == "offset DAC · 3 of 9 readings"
        assert browser.driver.execute_script("return document.querySelectorAll('main img, main b').length") == 0
        assert browser.driver.title == "Line · benchstation"
