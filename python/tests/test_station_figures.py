"""The station's figures page in Chromium, logged in: a period and a station chosen in its
form show the line report's figures, benchresults' own; what the browser sends is checked,
and what passes is a value to benchresults, never an option, a shell word or SQL."""
import html
import re
import shutil
from urllib.parse import urlencode

import pytest
from selenium.webdriver.common.by import By

from line_fleet import FLEET, SINCE, UNTIL, figure, line_sqlite, line_template, shown_figures  # noqa: F401
from station_fixture import StationProcess, browsers, keep_screenshot, request, wait_for  # noqa: F401
from test_station_security import station_command

from benchsource.line_report import number

STATION = FLEET.bias_station


@pytest.fixture
def figures_station(tmp_path, line_sqlite):  # noqa: F811
    """A station on 127.0.0.2 (so behind its token) whose store is the line's."""
    folder = tmp_path / "locked"
    folder.mkdir()
    shutil.copyfile(line_sqlite, folder / "line.sqlite")
    done = station_command(folder, "127.0.0.2:1", "--init", "--token-file", str(folder / "station.token"))
    with StationProcess(folder, host="127.0.0.2", boards=[0],
                        arguments=["--token-file", str(folder / "station.token"), "--store", "line.sqlite"]) as running:
        running.token = done.stdout.splitlines()[-1]
        yield running


def test_a_period_and_station_chosen_show_the_engines_figures(figures_station, browsers, line_sqlite):  # noqa: F811
    browser = browsers()
    driver = browser.driver
    driver.get(figures_station.url + "/figures")
    driver.find_element(By.ID, "token").send_keys(figures_station.token + "\n")
    wait_for(lambda: driver.find_elements(By.ID, "board-0"), what="the station page")
    driver.find_element(By.LINK_TEXT, "Figures").click()
    wait_for(lambda: driver.find_elements(By.ID, "choice"), what="the figures page")
    for name, value in (("since", SINCE), ("until", UNTIL)):
        driver.execute_script("arguments[0].value = arguments[1]", driver.find_element(By.ID, name), value)
    driver.find_element(By.ID, "station").send_keys(STATION)
    driver.find_element(By.ID, "show").click()
    wait_for(lambda: STATION in driver.find_element(By.ID, "scope").text, what="the station's figures")
    page = shown_figures(driver.page_source)
    scope = ["--since", SINCE, "--until", UNTIL]
    assert page["yield-period"] == [
        [r["station"], *(number(r[key]) for key in ("runs", "passed", "failed", "other", "yield_percent", "first_runs",
                                                    "first_passed", "first_pass_yield_percent"))]
        for r in figure(line_sqlite, "yield", "--by", "period", *scope)["rows"] if r["station"] in (STATION, "(all)")]
    assert page["pareto-1"] == [[r["name"], *(number(r[key]) for key in ("failures", "percent", "cumulative_percent"))]
                                for r in figure(line_sqlite, "pareto", *scope, "--station", STATION)["rows"]]
    assert [row[2] for row in page["bias"]] == [STATION]
    # Every plot drawn, as an image of the page itself.
    images = driver.find_elements(By.CSS_SELECTOR, "#figures img")
    assert len(images) == 2 + 1 + 2 * 3
    assert all(driver.execute_script("return arguments[0].naturalWidth", image) > 0 for image in images)
    assert driver.find_element(By.ID, "since").get_attribute("value") == SINCE
    console, _ = browser.collect()
    assert [message for message in console if "/login" not in message] == []
    assert browser.outside(figures_station) == []
    keep_screenshot(driver, "station-figures")


REFUSED = [
    ({"since": "2026-02-30"}, "the since day is not a date written YYYY-MM-DD"),
    ({"until": "26-01-01"}, "the until day is not a date written YYYY-MM-DD"),
    ({"since": "2026-02-01", "until": "2026-01-01"}, "the period ends before it starts"),
    ({"station": "bench\x07"}, "the station holds a character that is not printable"),
    ({"station": "x" * 65}, "the station is longer than 64 characters"),
    ({"kind": "basic;ls"}, "the kind is one of basic, output, warmup, calibration"),
    ({"by": "week"}, "the yield is per day or shift"),
]
# Texts that would mean something to a shell, to SQL or to benchresults' options reach it
# as the station's name, and name no station.
VALUES = ["'; DROP TABLE run; --", "--store=/etc/passwd", "$(touch pwned)", "-h"]


@pytest.mark.parametrize("query, error", REFUSED, ids=[error for _, error in REFUSED])
def test_a_wrong_choice_is_refused_before_anything_runs(figures_station, query, error):
    bearer = {"Authorization": "Bearer " + figures_station.token}
    status, _, page = request(figures_station.url + "/figures?" + urlencode(query), headers=bearer)
    assert (status, said(page, "error")) == (400, error)
    assert 'id="figures"' not in page


def test_texts_reach_benchresults_as_a_station_name_only(figures_station):
    bearer = {"Authorization": "Bearer " + figures_station.token}
    assert request(figures_station.url + "/figures")[0] == 401
    for value in VALUES:
        query = urlencode({"since": SINCE, "station": value})
        status, headers, page = request(f"{figures_station.url}/figures?{query}", headers=bearer)
        assert (status, said(page, "nothing")) == (200, f"no basic run of station {value} in the period"), value
        assert headers["Content-Security-Policy"].endswith("; img-src 'self' data:")
    assert not (figures_station.folder / "pwned").exists()
    assert figure(figures_station.folder / "line.sqlite", "yield", "--by", "period")["rows"]


def said(page, what):
    """The text of the page's message of that id."""
    found = re.search(f'<p class="error" id="{what}">(.*?)</p>', page, re.S)
    return html.unescape(found.group(1)) if found else None
