"""Runs at the station beyond one board's: the queue for the one meter, Abort, and the
station's own shutdown and restart, each as the store and a browser then show them."""
import pytest
from selenium.webdriver.common.by import By

from station_fixture import StationProcess, bench, browsers, exported, state, station, wait_for  # noqa: F401
from test_station_live import shown_lines, start_run, verdict


def history_rows(driver, station, query=""):
    driver.get(f"{station.url}/history{query}")
    return [(row.get_attribute("data-run"), row.find_element(By.CSS_SELECTOR, "td.verdict").text)
            for row in driver.find_elements(By.CSS_SELECTOR, "#runs tbody tr")]


@pytest.mark.parametrize("bench", [{"boards": 2, "ids": [0, 1]}], indirect=True)
def test_a_second_board_queues_for_the_meter_and_runs_next(station, browsers):
    browser = browsers()
    start_run(browser, station, board=0, serial="SN-A")
    wait_for(lambda: state(station)[0]["state"] == "running", what="board 0 running")
    start_run(browser, station, board=1, serial="SN-B")
    jobs = state(station)
    assert (jobs[0]["state"], jobs[1]["state"]) == ("running", "queued")
    card = browser.driver.find_element(By.CSS_SELECTOR, "#board-1 [data-field=what]")
    wait_for(lambda: card.text == "QUEUED (1 IN LINE)", what="board 1 shown queued")
    wait_for(lambda: state(station)[1]["state"] == "running", what="board 1 running")
    assert state(station)[0]["verdict"] == "pass"
    wait_for(lambda: state(station)[1]["state"] == "done", what="board 1 done")
    # (The simulator's meter is wired to board 0: board 1's verdict says nothing here.)
    first, second = (exported(station.store, state(station)[board]["runs"][0]["id"]) for board in (0, 1))
    assert (first["unit"], second["unit"], first["instrument"], second["instrument"]) == ("SN-A", "SN-B", 0, 1)
    assert first["ended"] <= second["started"]
    assert browser.collect()[0] == []


def test_abort_records_the_run_as_aborted_with_its_lines(station, browsers):
    browser = browsers()
    browser.driver.get(start_run(browser, station))
    wait_for(lambda: shown_lines(browser.driver), what="a result line")
    browser.driver.find_element(By.CSS_SELECTOR, "a[href='/']").click()
    browser.driver.find_element(By.CSS_SELECTOR, "#board-0 button.stop").click()
    job = wait_for(lambda: state(station)[0]["state"] == "done" and state(station)[0], what="the run's end")
    assert (job["verdict"], job["status"]) == ("aborted", 143)
    run_id = job["runs"][0]["id"]
    record = exported(station.store, run_id)
    assert record["verdict"] == "aborted" and record["lines"]
    assert history_rows(browser.driver, station) == [(run_id, "ABORTED")]
    browser.driver.get(f"{station.url}/jobs/{job['id']}")
    assert wait_for(lambda: verdict(browser.driver), what="the verdict") == "ABORTED"
    assert [line[0] for line in shown_lines(browser.driver)] == [line["position"] for line in record["lines"]]
    assert browser.collect()[0] == []


def test_shutdown_aborts_the_run_and_a_restarted_station_shows_it(bench, tmp_path, browsers):
    folder = tmp_path / "station"
    with StationProcess(folder) as first:
        browser = browsers()
        start_run(browser, first)
        wait_for(lambda: state(first)[0]["passed"] > 0, what="a result line")
        assert first.stop() == 0
    with StationProcess(folder) as second:
        rows = history_rows(browser.driver, second)
        assert [verdict for _, verdict in rows] == ["ABORTED"]
        assert exported(second.store, rows[0][0])["lines"]
        assert state(second)[0] is None
    assert browser.collect()[0] == []


@pytest.mark.parametrize("bench", [{"boards": 2, "ids": [0, 1]}], indirect=True)
def test_abort_of_a_queued_run_takes_it_out_of_the_queue(station, browsers):
    browser = browsers()
    start_run(browser, station, board=0, serial="SN-A")
    start_run(browser, station, board=1, serial="SN-B")
    browser.driver.find_element(By.CSS_SELECTOR, "#board-1 button.stop").click()
    jobs = wait_for(lambda: state(station)[1]["state"] == "done" and state(station), what="board 1 out of the queue")
    assert (jobs[1]["verdict"], jobs[1]["status"], jobs[1]["runs"]) == ("aborted", None, [])
    assert jobs[0]["state"] == "running"
    browser.driver.find_element(By.CSS_SELECTOR, "#board-0 button.stop").click()
    wait_for(lambda: state(station)[0]["state"] == "done", what="board 0 stopped")
    # Only the run that ran is recorded.
    browser.driver.get(f"{station.url}/history")
    units = [cell.text for cell in browser.driver.find_elements(By.CSS_SELECTOR, "#runs a.unit")]
    assert units == ["SN-A"]
    assert browser.collect()[0] == []
