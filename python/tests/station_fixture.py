"""A real station on a free port against a simulated bench, and Chromium driven by
Debian's selenium and chromedriver to use it as an operator does."""
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

import benchsource
from benchsource.sim import Simulator

STATION_NAME = "bench-7"
START_WAIT = 60  # seconds for the station to listen
RUN_WAIT = 300  # seconds for a paced run to end


def build_program(*parts):
    return os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), *parts))


def free_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


class StationProcess:
    """python3 -m benchsource.station with these arguments, its console read until it listens."""

    def __init__(self, folder, host="127.0.0.1", arguments=(), boards=None):
        self.folder = Path(folder)
        self.host = host
        self.port = free_port(host)
        self.arguments = [sys.executable, "-m", "benchsource.station", "--listen", f"{host}:{self.port}",
                          "--name", STATION_NAME, "--workdir", str(self.folder), *arguments]
        if boards is not None:
            self.arguments += ["--boards", ",".join(map(str, boards))]
        self.process = None
        self.output = self.folder / f"station-{self.port}.out"

    @property
    def url(self):
        return f"http://{self.host}:{self.port}"

    @property
    def store(self):
        return self.folder / "data" / "results.sqlite"

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        # The package this test imported, wherever the station runs.
        package = str(Path(benchsource.__file__).resolve().parents[1])
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(self.arguments, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT, cwd=self.folder, env=environment)
        deadline = time.monotonic() + START_WAIT
        while "on http://" not in self.text():
            assert self.process.poll() is None, self.text()
            assert time.monotonic() < deadline, self.text()
            time.sleep(0.05)
        # The line comes just before it listens.
        while time.monotonic() < deadline:
            with contextlib.suppress(OSError), socket.create_connection((self.host, self.port), timeout=1):
                return self
            time.sleep(0.05)
        raise AssertionError(self.text())

    def text(self):
        return self.output.read_text(errors="replace") if self.output.exists() else ""

    def stop(self):
        """SIGTERM, as systemd stops it; its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.process = None
        return status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def request(url, data=None, headers=None, method=None):
    """(status, headers, body text) of one request, with no redirect followed."""
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None

    body = urllib.parse.urlencode(data).encode() if isinstance(data, dict) else data
    opener = urllib.request.build_opener(NoRedirect)
    prepared = urllib.request.Request(url, data=body, headers=headers or {}, method=method)
    try:
        with opener.open(prepared, timeout=60) as response:
            return response.status, response.headers, response.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode("utf-8", "replace")


def state(station, headers=None):
    status, _, body = request(station.url + "/api/state", headers=headers)
    assert status == 200, body
    return {board["board"]: board["job"] for board in json.loads(body)}


def wait_for(condition, timeout=RUN_WAIT, what="the condition"):
    """condition()'s first true value. A page element missing, or replaced while it was read
    (a page still loading can also fail the read inside Chromium), counts as not yet."""
    from selenium.common.exceptions import WebDriverException
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except WebDriverException:
            value = None
        if value:
            return value
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.1)


def exported(store, run_id):
    """benchresults export RUN --format json, read."""
    done = subprocess.run([build_program("benchresults", "benchresults"), "--store", str(store), "export", run_id,
                           "--format", "json"], capture_output=True, text=True, timeout=60)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


@pytest.fixture
def bench(request, tmp_path):
    """benchsim serving boards (its settings in os.environ), paced unless the indirect
    parameter says pace=False; its other keys are Simulator's (boards=, faults=)."""
    options = dict(getattr(request, "param", None) or {})
    pace = options.pop("pace", True)
    simulator = Simulator(program=request.config.getoption("--benchsim"), options=["--pace"] if pace else [],
                          **options)
    with simulator:
        yield simulator


@pytest.fixture
def station(bench, tmp_path):
    with StationProcess(tmp_path / "station") as running:
        yield running


# The browser.
def find_driver():
    return shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)


def chromium_options():
    from selenium.webdriver.chrome.options import Options
    options = Options()
    chromium = os.environ.get("BENCHSOURCE_CHROMIUM") or shutil.which("chromium")
    if chromium:
        options.binary_location = chromium
    for argument in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-features=Translate,OptimizationHints",
                     "--window-size=1280,2000", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2, EXCLUDE localhost"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return options


class Browser:
    """One Chromium under chromedriver, with what its pages logged and requested."""

    def __init__(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        # The sanitizer runtimes a sanitized build preloads into the interpreter stay out of it.
        environment = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        service = Service(find_driver(), env=environment)
        self.driver = webdriver.Chrome(service=service, options=chromium_options())
        self.driver.set_page_load_timeout(60)
        self.console = []
        self.requests = []
        self.closed = False

    def collect(self):
        """The console messages and requested URLs so far (kept when it is closed)."""
        if self.closed:
            return self.console, self.requests
        self.console += [entry["message"] for entry in self.driver.get_log("browser")]
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])
        return self.console, self.requests

    def outside(self, station):
        """The requests that went anywhere but the station (data: URLs stay in the page)."""
        _, requests = self.collect()
        return [url for url in requests if not url.startswith((station.url + "/", "data:"))]

    def quit(self):
        if not self.closed:
            self.collect()
            self.driver.quit()
            self.closed = True


def keep_screenshot(driver, name):
    """With BENCHSOURCE_SCREENSHOTS=DIR, the page as the README shows it (DIR/NAME.png)."""
    folder = os.environ.get("BENCHSOURCE_SCREENSHOTS")
    if folder:
        driver.set_window_size(1280, 900)
        driver.save_screenshot(os.path.join(folder, name + ".png"))
        driver.set_window_size(1280, 2000)


@pytest.fixture
def browsers():
    """A factory of browsers, all closed after the test."""
    if find_driver() is None:
        pytest.skip("no chromedriver (scripts/deps.sh installs chromium-driver)")
    opened = []

    def make():
        browser = Browser()
        opened.append(browser)
        return browser
    yield make
    for browser in opened:
        with contextlib.suppress(Exception):
            browser.quit()
