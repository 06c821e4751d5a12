"""A page opened in headless Chromium: its console messages, the requests it made beyond
its own file, and a screenshot. BENCHSOURCE_CHROMIUM names the browser (default: chromium
or chromium-browser on PATH)."""
import json
import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

BROWSER_VARIABLE = "BENCHSOURCE_CHROMIUM"
# The browser's own services stay quiet, and no host name resolves: whatever the page or
# the browser asks for is logged but never leaves the machine.
QUIET_OPTIONS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--no-default-browser-check",
                 "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--metrics-recording-only",
                 "--disable-features=NetworkTimeServiceQuerying,Translate,OptimizationHints,MediaRouter",
                 "--host-resolver-rules=MAP * ~NOTFOUND"]
CONSOLE_LINE = re.compile(r":CONSOLE[^\]]*\] (.*)")


@dataclass
class PageLoad:
    console: list  # the page's console messages
    requests: list  # URLs the page asked for other than its own file
    screenshot: Path


def find_chromium():
    named = os.environ.get(BROWSER_VARIABLE)
    return named or shutil.which("chromium") or shutil.which("chromium-browser")


def page_requests(net_log):
    """URLs the page (its origin a file) requested, from Chromium's network log."""
    events = json.loads(net_log.read_text(encoding="utf-8", errors="replace")).get("events", [])
    urls = {event["params"]["url"] for event in events
            if "url" in event.get("params", {}) and "file://" in event["params"].get("network_isolation_key", "")}
    return sorted(url for url in urls if not url.startswith(("file:", "data:")))


def load(page, screenshot, width=1280, height=2400, chromium=None):
    """Opens the page as a file in a fresh profile and takes a screenshot of it."""
    chromium = chromium or find_chromium()
    with tempfile.TemporaryDirectory() as profile:
        net_log = Path(profile) / "net-log.json"
        arguments = [chromium, *QUIET_OPTIONS, f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
                     f"--log-net-log={net_log}", f"--window-size={width},{height}",
                     f"--screenshot={screenshot}", Path(page).absolute().as_uri()]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        # The browser is not ours: the sanitizer runtimes a sanitized build preloads into
        # the interpreter stay out of it.
        environment = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        done = subprocess.run(arguments, capture_output=True, text=True, timeout=120, env=environment)
        assert done.returncode == 0, done.stderr
        console = [match.group(1) for match in map(CONSOLE_LINE.search, done.stderr.splitlines()) if match]
        return PageLoad(console, page_requests(net_log), Path(screenshot))
