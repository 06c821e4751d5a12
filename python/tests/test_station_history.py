"""The history page from the store: runs by unit, station and day, the search by serial,
today's yield and its pages, in Chromium, over real runs and copies of them."""
import datetime
import json
import sqlite3
import uuid

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from benchsource.sim import Simulator
from station_fixture import StationProcess, bench, browsers, exported, keep_screenshot, request, state, wait_for  # noqa: F401
from test_station_security import form_csrf

COPIES = 120  # old runs copied from the real ones, on other days and another station


def run_on(station, board, serial):
    _, _, page = request(station.url + "/")
    status, _, body = request(f"{station.url}/boards/{board}/start",
                              data={"csrf": form_csrf(page), "unit": serial, "operator": "ada", "plan": "basic"})
    assert status == 303, body
    job = wait_for(lambda: state(station)[board]["state"] == "done" and state(station)[board], what="the run")
    return job["runs"][0]["id"]


def copy_runs(store, run_ids):
    """COPIES copies of the runs (whole: lines and sweeps), days before today, at bench-9."""
    connection = sqlite3.connect(store)
    columns = [row[1] for row in connection.execute("PRAGMA table_info(run)")]
    today = datetime.datetime.now(datetime.timezone.utc).replace(hour=12, minute=0, second=0, microsecond=0)
    with connection:
        for number in range(COPIES):
            source = run_ids[number % len(run_ids)]
            new_id = str(uuid.UUID(int=number + 1))
            started = (today - datetime.timedelta(days=1 + number // 40, minutes=number)).isoformat(
                timespec="milliseconds").replace("+00:00", "Z")
            values = {"id": new_id, "started": started, "ended": started, "station": "bench-9",
                      "unit": f"SN-OLD-{number:03d}"}
            selected = ", ".join("?" if column in values else column for column in columns)
            connection.execute(f"INSERT INTO run ({', '.join(columns)}) SELECT {selected} FROM run WHERE id = ?",
                               [values[column] for column in columns if column in values] + [source])
            for table in ("result_line", "sweep"):
                table_columns = [row[1] for row in connection.execute(f"PRAGMA table_info({table})")]
                others = ", ".join(table_columns[1:])
                connection.execute(f"INSERT INTO {table} (run_id, {others}) SELECT ?, {others} FROM {table} "
                                   "WHERE run_id = ?", (new_id, source))
    connection.close()


def table_rows(driver):
    return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")[1:3]] + [row.get_attribute("class")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#runs tbody tr")]


@pytest.mark.parametrize("bench", [{"pace": False}], indirect=True)
def test_the_history_by_unit_station_and_day_with_its_yield_and_pages(bench, tmp_path, browsers, pytestconfig):
    # A good unit, then a faulty one on the same bench's store (the simulator's meter is
    # wired to board 0, so each unit is tested there), through a restarted station.
    folder = tmp_path / "station"
    with StationProcess(folder) as first:
        passed = run_on(first, 0, "SN-GOOD")
    with Simulator(program=pytestconfig.getoption("--benchsim"), faults=["minor-gain"]), \
            StationProcess(folder) as second:
        failed = run_on(second, 0, "SN-BAD")
    copy_runs(second.store, [passed, failed])
    with StationProcess(folder) as station:
        browser = browsers()
        driver = browser.driver
        driver.get(station.url + "/history")
        today = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
        assert driver.find_element(By.ID, "yield").text == (
            f"Today ({today}): yield 50.0 % · 1 pass · 1 fail · 0 aborted · 0 incomplete")
        assert driver.find_element(By.ID, "total").text == f"{COPIES + 2} runs"
        rows = table_rows(driver)
        assert rows[:2] == [["SN-BAD", "bench-7", "fail"], ["SN-GOOD", "bench-7", "pass"]] and len(rows) == 50
        assert rows[2] == ["SN-OLD-000", "bench-9", "pass"]
        # Older pages, to the last.
        driver.find_element(By.ID, "older").click()
        assert table_rows(driver)[0][0] == "SN-OLD-048"
        driver.find_element(By.ID, "older").click()
        assert len(table_rows(driver)) == COPIES + 2 - 100
        assert driver.find_elements(By.ID, "older") == []
        # The search by serial, as a scanner types it.
        driver.get(station.url + "/history")
        driver.find_element(By.NAME, "unit").send_keys("SN-BAD" + Keys.ENTER)
        wait_for(lambda: driver.find_element(By.ID, "total").text == "1 runs", what="the search")
        assert table_rows(driver) == [["SN-BAD", "bench-7", "fail"]]
        assert driver.find_element(By.CSS_SELECTOR, "#runs td.verdict").text == "FAIL"
        # A station's runs, then one day of them, by their links.
        driver.get(station.url + "/history")
        driver.find_element(By.LINK_TEXT, "bench-9").click()
        assert driver.find_element(By.ID, "total").text == f"{COPIES} runs"
        driver.find_elements(By.CSS_SELECTOR, "#runs tbody tr td:first-child a")[0].click()
        assert driver.find_element(By.ID, "total").text == "40 runs"
        assert {row[1] for row in table_rows(driver)} == {"bench-9"}
        # The run's report and its exports.
        driver.get(station.url + "/history?unit=SN-BAD")
        driver.find_element(By.LINK_TEXT, "report").click()
        assert "SN-BAD" in driver.page_source and "FAIL" in driver.page_source
        for kind, start in (("json", "{"), ("junit", "<?xml"), ("csv", "")):
            status, headers, body = request(f"{station.url}/runs/{failed}/export/{kind}")
            assert status == 200 and body.startswith(start)
            assert headers["Content-Disposition"] == f'attachment; filename="run-{failed}.{"xml" if kind == "junit" else kind}"'
        assert json.loads(request(f"{station.url}/runs/{failed}/export/json")[2]) == exported(station.store, failed)
        driver.get(station.url + "/history")
        keep_screenshot(driver, "station-history")
        assert browser.collect()[0] == []
        assert browser.outside(station) == []
