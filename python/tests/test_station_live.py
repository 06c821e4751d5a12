"""The station in Chromium as an operator uses it: a serial scanned and a basic run
started on board 0, followed live in two browsers, and a faulty board's verdict."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from station_fixture import RUN_WAIT, bench, browsers, exported, keep_screenshot, state, station, wait_for  # noqa: F401

SERIAL = "SN-0042"


def start_run(browser, station, board=0, serial=SERIAL, operator="ada"):
    """Types the operator and the serial as a scanner does (Enter at the end) on the
    station page, then opens the run's page from the board's card."""
    driver = browser.driver
    driver.get(station.url + "/")
    card = driver.find_element(By.ID, f"board-{board}")
    card.find_element(By.NAME, "operator").clear()
    card.find_element(By.NAME, "operator").send_keys(operator)
    card.find_element(By.NAME, "unit").send_keys(serial + Keys.ENTER)
    link = wait_for(lambda: _shown_link(driver, board), what="the run's link on the card")
    wait_for(lambda: state(station)[board] is not None, what="the run")
    return link


def _shown_link(driver, board):
    link = driver.find_element(By.CSS_SELECTOR, f"#board-{board} [data-field=link]")
    return link.get_attribute("href") if link.is_displayed() else None


def verdict(driver):
    element = driver.find_element(By.ID, "verdict")
    return element.text if element.is_displayed() else ""


def shown_lines(driver):
    """The run page's result lines: (position, name, PASS or FAIL)."""
    rows = driver.find_elements(By.CSS_SELECTOR, "#lines tbody tr")
    return [(int(row.find_element(By.CSS_SELECTOR, "td:nth-child(1)").text),
             row.find_element(By.CSS_SELECTOR, "td.name").text,
             row.find_element(By.CSS_SELECTOR, "td.result").text) for row in rows]


def recorded_lines(station, run_id):
    return [(line["position"], line["name"], "PASS" if line["passed"] else "FAIL")
            for line in exported(station.store, run_id)["lines"]]


def group_progress(driver):
    return [int(bar.get_attribute("value")) for bar in driver.find_elements(By.CSS_SELECTOR, "#groups progress")]


def test_a_basic_run_followed_live_in_two_browsers(station, browsers):
    operator, watcher = browsers(), browsers()
    run_page = start_run(operator, station)
    operator.driver.get(run_page)
    watcher.driver.get(run_page)
    # The bar of the group under way advances, and lines come while the run goes on.
    first = wait_for(lambda: group_progress(operator.driver) and sum(group_progress(operator.driver)),
                     what="a reading on the bar")
    wait_for(lambda: sum(group_progress(operator.driver)) > first, what="the bar to advance")
    wait_for(lambda: shown_lines(operator.driver), what="a result line")
    assert verdict(operator.driver) == ""
    keep_screenshot(operator.driver, "station-run")
    operator.driver.get(station.url + "/")
    keep_screenshot(operator.driver, "station-boards")
    # The operator's browser closes; the run goes on, and the other still sees it.
    operator.quit()
    assert wait_for(lambda: verdict(watcher.driver), timeout=RUN_WAIT, what="the verdict") == "PASS"
    job = state(station)[0]
    assert (job["state"], job["verdict"], [run["verdict"] for run in job["runs"]]) == ("done", "pass", ["pass"])
    assert shown_lines(watcher.driver) == recorded_lines(station, job["runs"][0]["id"])
    # The sweep measured last is drawn whole: a mark for each of its points.
    record = exported(station.store, job["runs"][0]["id"])
    marks = watcher.driver.find_element(By.CSS_SELECTOR, "#sweep path").get_attribute("data-points")
    assert int(marks) == len(record["sweeps"][-1]["points"])
    links = [link.get_attribute("href") for link in watcher.driver.find_elements(By.CSS_SELECTOR, "#links a")]
    run_id = job["runs"][0]["id"]
    assert links == [f"{station.url}/runs/{run_id}/{path}"
                     for path in ("report", "export/json", "export/junit", "export/csv")]
    for browser in (operator, watcher):
        assert browser.collect()[0] == []
        assert browser.outside(station) == []


@pytest.mark.parametrize("bench", [{"faults": ["minor-gain"], "pace": False}], indirect=True)
def test_a_faulty_board_fails_with_its_two_lines_marked(station, browsers):
    browser = browsers()
    browser.driver.get(start_run(browser, station, serial="SN-BAD"))
    assert wait_for(lambda: verdict(browser.driver), what="the verdict") == "FAIL"
    keep_screenshot(browser.driver, "station-run-failed")
    job = state(station)[0]
    recorded = recorded_lines(station, job["runs"][0]["id"])
    failed = [line for line in recorded if line[2] == "FAIL"]
    assert len(failed) == 2
    assert shown_lines(browser.driver) == recorded
    marked = [row.find_element(By.CSS_SELECTOR, "td.name").text
              for row in browser.driver.find_elements(By.CSS_SELECTOR, "#lines tbody tr.failed")]
    assert marked == [line[1] for line in failed]
    assert browser.driver.find_element(By.ID, "verdict").get_attribute("class") == "verdict fail"
    assert browser.collect()[0] == []
    assert browser.outside(station) == []
