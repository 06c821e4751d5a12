"""Who may use the station and what a request can do: the token off 127.0.0.1, the login
cookie, bearer tokens, CSRF tokens, operator texts kept verbatim and never run, paths
that never leave the routes, and the security headers."""
import http.cookies
import os
import re
import stat
import subprocess
import sys
import uuid

import pytest

from station_fixture import StationProcess, bench, browsers, exported, free_port, request, state, station  # noqa: F401
from station_fixture import wait_for

UNSET_RUN = str(uuid.UUID(int=0))
PROTECTED = [("GET", "/"), ("GET", "/api/state"), ("GET", "/events"), ("GET", "/line"), ("GET", "/line/events"),
             ("GET", "/history"),
             ("GET", "/history?unit=SN-1"), ("GET", "/jobs/0123456789abcdef"), ("GET", "/jobs/0123456789abcdef/events"),
             ("GET", f"/runs/{UNSET_RUN}/report"), ("GET", f"/runs/{UNSET_RUN}/export/json"),
             ("GET", "/static/station.js"), ("GET", "/static/station.css"), ("GET", "/favicon.ico"),
             ("GET", "/no/such/page"), ("POST", "/boards/0/start"), ("POST", "/boards/0/abort"), ("POST", "/logout")]
HEADERS = {"Content-Security-Policy": "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'",
           "X-Content-Type-Options": "nosniff", "X-Frame-Options": "DENY", "Referrer-Policy": "no-referrer"}
CSRF = re.compile(r'name="csrf" value="([0-9a-f]+)"')


def station_command(folder, listen, *arguments):
    package = os.path.dirname(os.path.dirname(os.path.abspath(sys.modules["benchsource"].__file__)))
    environment = dict(os.environ, PYTHONPATH=package)
    return subprocess.run([sys.executable, "-m", "benchsource.station", "--listen", listen, "--workdir", str(folder),
                           *arguments], cwd=folder, capture_output=True, text=True, timeout=60, env=environment)


@pytest.fixture
def token_station(tmp_path):
    """A station on 127.0.0.2 (another address than 127.0.0.1) with its token, no boards."""
    folder = tmp_path / "locked"
    folder.mkdir()
    done = station_command(folder, "127.0.0.2:1", "--init", "--token-file", str(folder / "station.token"))
    token = done.stdout.splitlines()[-1]
    with StationProcess(folder, host="127.0.0.2", boards=[0],
                        arguments=["--token-file", str(folder / "station.token")]) as running:
        running.token = token
        yield running


def form_csrf(page):
    return CSRF.search(page).group(1)


@pytest.mark.parametrize("host", ["127.0.0.2", "0.0.0.0", "::1"])
def test_off_127_0_0_1_the_station_does_not_start_without_a_token(tmp_path, host):
    listen = f"[{host}]:{free_port('127.0.0.1')}" if ":" in host else f"{host}:{free_port('127.0.0.1')}"
    done = station_command(tmp_path, listen, "--boards", "0")
    assert done.returncode == 2
    assert done.stdout == ""
    assert done.stderr.startswith(f"benchstation: listening on {host} asks every browser for the access token, "
                                  "and there is none: cannot read the access token station.token")


def test_a_token_readable_by_others_is_refused(tmp_path):
    token_file = tmp_path / "station.token"
    token_file.write_text("x" * 40 + "\n")
    token_file.chmod(0o644)
    done = station_command(tmp_path, "127.0.0.2:8470", "--token-file", str(token_file))
    assert (done.returncode, done.stderr) == (2, (
        "benchstation: listening on 127.0.0.2 asks every browser for the access token, and there is none: "
        f"the access token {token_file} is readable by others (mode 644, wants 600)\n"))


def test_init_writes_a_private_random_token_and_prints_it_once(tmp_path):
    token_file = tmp_path / "etc" / "station.token"
    first = station_command(tmp_path, "127.0.0.1:8470", "--init", "--token-file", str(token_file))
    token = token_file.read_text().strip()
    assert first.returncode == 0
    assert first.stdout == (f"benchstation: a new access token is in {token_file} (mode 0600); it is shown this once:\n"
                            f"{token}\n")
    assert stat.S_IMODE(token_file.stat().st_mode) == 0o600 and len(token) >= 32
    second = station_command(tmp_path, "127.0.0.1:8470", "--init", "--token-file", str(token_file))
    assert second.returncode == 0 and token_file.read_text().strip() not in (token, "")


@pytest.mark.parametrize("method,path", PROTECTED)
def test_without_the_cookie_or_token_every_route_answers_401(token_station, method, path):
    status, headers, body = request(token_station.url + path, data={} if method == "POST" else None, method=method)
    assert status == 401, body
    status, _, body = request(token_station.url + path, data={} if method == "POST" else None, method=method,
                              headers={"Authorization": "Bearer " + "wrong" * 8})
    assert status == 401
    if method == "GET":
        status, headers, body = request(token_station.url + path, headers={"Accept": "text/html"})
        assert (status, headers["Location"]) == (303, "/login")


def test_a_bearer_token_is_let_in_and_the_login_page_is_open(token_station):
    assert state(token_station, headers={"Authorization": "Bearer " + token_station.token}) == {0: None}
    status, _, page = request(token_station.url + "/login")
    assert status == 200 and '<form method="post" action="/login">' in page


def login(station, token):
    """Logs in with the form as a browser does: (status, its cookie header, the cookie)."""
    status, _, page = request(station.url + "/login")
    status, headers, _ = request(station.url + "/login", data={"csrf": form_csrf(page), "token": token})
    cookie = headers.get("Set-Cookie", "")
    jar = http.cookies.SimpleCookie(cookie)
    return status, cookie, jar["benchstation"].value if "benchstation" in jar else ""


def test_the_login_form_sets_a_strict_http_only_cookie(token_station):
    status, _, _ = login(token_station, "not-the-token-at-all")
    assert status == 401
    status, cookie_header, cookie = login(token_station, token_station.token)
    assert status == 303
    assert re.fullmatch(r"benchstation=[0-9a-f]{64}; HttpOnly; Path=/; SameSite=Strict", cookie_header)
    status, _, page = request(token_station.url + "/", headers={"Cookie": f"benchstation={cookie}"})
    assert status == 200 and 'id="board-0"' in page
    # The login form needs its CSRF token too.
    status, _, _ = request(token_station.url + "/login", data={"token": token_station.token})
    assert status == 403


@pytest.mark.parametrize("csrf", [None, "", "0" * 64, "wrong"])
def test_a_post_without_its_csrf_token_is_refused(token_station, csrf):
    _, _, cookie = login(token_station, token_station.token)
    headers = {"Cookie": f"benchstation={cookie}"}
    form = {"unit": "SN-1", "operator": "ada", "plan": "basic"}
    if csrf is not None:
        form["csrf"] = csrf
    status, _, body = request(token_station.url + "/boards/0/start", data=form, headers=headers)
    assert (status, body) == (403, "the form's CSRF token is missing or wrong: reload the page\n")
    # Another browser's token does not do either.
    _, _, other = request(token_station.url + "/login")
    status, _, _ = request(token_station.url + "/boards/0/start", data=dict(form, csrf=form_csrf(other)),
                           headers=headers)
    assert status == 403
    assert state(token_station, headers=headers) == {0: None}


HOSTILE_SERIALS = ["$(touch pwned)", "../../etc/passwd", "`touch pwned`; touch pwned", "--plan=warmup:1:1", "-b 3",
                   "SN 1 ' \" <script>alert(1)</script>", "Ünit-Ω-é", "x" * 64]


@pytest.mark.parametrize("bench", [{"pace": False}], indirect=True)
@pytest.mark.parametrize("serial", HOSTILE_SERIALS)
def test_a_hostile_serial_is_stored_verbatim_and_runs_nothing(station, serial):
    _, _, page = request(station.url + "/")
    status, _, body = request(station.url + "/boards/0/start",
                              data={"csrf": form_csrf(page), "unit": serial, "operator": serial, "plan": "basic"})
    assert status == 303, body
    job = wait_for(lambda: state(station)[0]["state"] == "done" and state(station)[0], what="the run's end")
    assert (job["unit"], job["verdict"]) == (serial, "pass")
    record = exported(station.store, job["runs"][0]["id"])
    assert (record["unit"], record["operator"], record["kind"], record["instrument"]) == (serial, serial, "basic", 0)
    assert list(station.folder.rglob("pwned")) == [] and not os.path.exists("pwned")
    _, _, history = request(station.url + "/history")
    assert "<script>alert" not in history


@pytest.mark.parametrize("bench", [{"pace": False}], indirect=True)
@pytest.mark.parametrize("serial,reason", [
    ("", "the serial is empty"), ("x" * 65, "the serial is longer than 64 characters"),
    ("SN\t1", "the serial holds a character that is not printable"),
    ("SN\n1", "the serial holds a character that is not printable"),
    ("\x1b[31mSN", "the serial holds a character that is not printable")])
def test_a_serial_that_is_not_printable_or_too_long_is_refused(station, serial, reason):
    _, _, page = request(station.url + "/")
    status, _, body = request(station.url + "/boards/0/start",
                              data={"csrf": form_csrf(page), "unit": serial, "operator": "ada", "plan": "basic"})
    assert status == 400 and f'<p class="error" id="error" role="alert">{reason}</p>' in body
    assert state(station) == {0: None}


@pytest.mark.parametrize("bench", [{"pace": False}], indirect=True)
def test_paths_that_climb_out_of_the_report_and_export_routes_are_refused(station):
    _, _, page = request(station.url + "/")
    request(station.url + "/boards/0/start", data={"csrf": form_csrf(page), "unit": "SN-1", "operator": "ada",
                                                   "plan": "basic"})
    run_id = wait_for(lambda: state(station)[0]["state"] == "done" and state(station)[0]["runs"][0]["id"])
    assert request(f"{station.url}/runs/{run_id}/export/json")[0] == 200
    for path in ["/runs/../../../../etc/passwd/report", "/runs/..%2F..%2F..%2Fetc%2Fpasswd/report",
                 f"/runs/{run_id}/..%2F..%2Fetc%2Fpasswd", f"/runs/{run_id}/export/..%2F..%2F..%2Fetc%2Fpasswd",
                 f"/runs/{run_id}/export/json%00", f"/runs/{run_id}/export/json/../../../../etc/passwd",
                 "/runs/%2e%2e%2f%2e%2e%2fetc%2fpasswd/export/csv", f"/runs/{run_id[:8]}/report",
                 f"/runs/{run_id}%2F..%2F..%2Fsqlite/export/json", f"/runs/{UNSET_RUN}/report",
                 f"/runs/{UNSET_RUN}/export/junit", "/static/..%2Fapp.py", "/static/../app.py",
                 "/static/%2e%2e/settings.py", "/jobs/..%2F..%2Fetc%2Fpasswd"]:
        status, _, body = request(station.url + path)
        assert status == 404, (path, status)
        assert "root:" not in body and "import" not in body


@pytest.mark.parametrize("path", ["/", "/line", "/history", "/static/station.js", "/api/state", "/no/such/page"])
def test_every_answer_carries_the_security_headers(station, path):
    status, headers, _ = request(station.url + path)
    assert status in (200, 404)
    assert {name: headers.get(name) for name in HEADERS} == HEADERS


@pytest.mark.parametrize("host", ["evil.example:8470", "127.0.0.1.evil.example", "localhost.evil.example"])
def test_with_no_login_only_this_machine_s_own_names_are_served(station, host):
    status, _, _ = request(station.url + "/", headers={"Host": host})
    assert status == 421


def test_an_operator_logs_in_with_the_form_in_a_browser(token_station, browsers):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    browser = browsers()
    browser.driver.get(token_station.url + "/history")
    browser.driver.find_element(By.ID, "token").send_keys("wrong-token" + Keys.ENTER)
    assert wait_for(lambda: browser.driver.find_element(By.ID, "error").text) == "That is not the station's access token."
    browser.driver.find_element(By.ID, "token").send_keys(token_station.token + Keys.ENTER)
    wait_for(lambda: browser.driver.find_elements(By.ID, "board-0"), what="the station page")
    cookie = browser.driver.get_cookie("benchstation")
    assert (cookie["httpOnly"], cookie["sameSite"]) == (True, "Strict")
    assert browser.outside(token_station) == []
    failed_login = f"{token_station.url}/login - Failed to load resource: the server responded with a status of 401 (Unauthorized)"
    assert browser.collect()[0] == [failed_login]
    assert browser.outside(token_station) == []
