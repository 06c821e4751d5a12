"""The station's speed: how late a reading reaches the browsers watching a run (50th and
99th percentile, with 1 and with 20 watching), the station's CPU idle and while a run
streams, and the history page over a store of 100,000 runs.

python3 bench/station_bench.py [--build build] [--runs 100000] [--watchers 1,20]
One watcher is Chromium on the run page (through selenium): a reading has reached it
when its group's bar shows it, a result line when its row is in the table. The others
are server-sent-event clients (aiohttp) reading the same stream as the page's script
does. Lateness is the time it arrives less the time in its event (benchrun's clock, the
same machine's). The station and benchsim --pace are real."""
import argparse
import asyncio
import datetime
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import time
import urllib.request
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))
sys.path.insert(0, str(HERE.parent / "python" / "tests"))
from aiohttp import ClientSession, ClientTimeout  # noqa: E402

from benchsource.sim import Simulator  # noqa: E402
from station_fixture import Browser, StationProcess, request, state, wait_for  # noqa: E402

# Installed into the run page: when each bar's value and each result row appears.
OBSERVER = """
window.seen = [];
const now = () => performance.timeOrigin + performance.now();
new MutationObserver((changes) => { for (const change of changes) for (const node of change.addedNodes)
  if (node.nodeName === "TR") window.seen.push(["line", Number(node.dataset.position), now()]);
}).observe(document.querySelector("#lines tbody"), {childList: true});
new MutationObserver((changes) => { for (const change of changes) {
  const bars = [...document.querySelectorAll("#groups progress")];
  window.seen.push(["reading", `${bars.indexOf(change.target)}:${change.target.value}`, now()]);
}}).observe(document.getElementById("groups"), {attributes: true, subtree: true, attributeFilter: ["value"]});
return now();
"""
from test_station_security import form_csrf  # noqa: E402


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_run(station, serial):
    _, _, page = request(station.url + "/")
    status, _, body = request(station.url + "/boards/0/start", data={"csrf": form_csrf(page), "unit": serial,
                                                                     "operator": "bench", "plan": "basic"},
                              headers={"Accept": "application/json"})
    assert status == 200, body
    return json.loads(body)["id"]


def event_time(data):
    return datetime.datetime.fromisoformat(data["time"].replace("Z", "+00:00")).timestamp()


async def watch(url, lateness, events=None):
    """Reads a run's stream to its end: the lateness of each reading sent after it
    connected, and (events) every feed event as it came."""
    async with ClientSession(timeout=ClientTimeout(total=None)) as session:
        async with session.get(url) as response:
            since = time.time()
            kind = None
            async for raw in response.content:
                line = raw.decode().rstrip("\n")
                if line.startswith("event: "):
                    kind = line[7:]
                elif line.startswith("data: ") and kind == "feed":
                    data = json.loads(line[6:])
                    if events is not None:
                        events.append(data)
                    if data["event"] == "reading" and event_time(data) >= since:
                        lateness.append(time.time() - event_time(data))
                elif line.startswith("data: ") and kind == "end":
                    return


def browser_lateness(seen, events, since):
    """How late each reading and line reached the page, from what the observer saw."""
    groups, times = [], {}
    for data in events:
        if data["event"] == "group_begin":
            groups.append(data["group"])
        elif data["event"] == "reading":
            times["reading", f"{groups.index(data['group'])}:{data['index'] + 1}"] = event_time(data)
        elif data["event"] == "line":
            times["line", data["position"]] = event_time(data)
    lateness = {"reading": [], "line": []}
    for kind, key, at in seen:
        if (kind, key) in times and times[kind, key] >= since:
            lateness[kind].append(at / 1000 - times[kind, key])
    return lateness


async def watched_run(station, watchers, browser):
    job = start_run(station, f"SN-W{watchers}")
    browser.driver.get(f"{station.url}/jobs/{job}")
    since = browser.driver.execute_script(OBSERVER) / 1000
    lateness, events = [], []
    begin_cpu = cpu_seconds(station.process.pid)
    begin = time.monotonic()
    url = f"{station.url}/jobs/{job}/events"
    await asyncio.gather(watch(url, [], events), *(watch(url, lateness) for _ in range(watchers - 1)))
    cpu = (cpu_seconds(station.process.pid) - begin_cpu) / (time.monotonic() - begin)
    await asyncio.sleep(1)  # the page draws the last events
    seen = browser.driver.execute_script("return window.seen")
    return browser_lateness(seen, events, since), lateness, cpu


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def fill(store, runs):
    """Copies of the store's runs (run rows only: the history reads no lines) up to runs."""
    connection = sqlite3.connect(store)
    columns = [row[1] for row in connection.execute("PRAGMA table_info(run)")]
    originals = [row[0] for row in connection.execute("SELECT id FROM run")]
    start = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    changed = {"id", "started", "ended", "unit", "station", "verdict"}
    selected = ", ".join("?" if column in changed else column for column in columns)
    sql = f"INSERT INTO run ({', '.join(columns)}) SELECT {selected} FROM run WHERE id = ?"
    with connection:
        for index in range(runs - len(originals)):
            started = (start + datetime.timedelta(minutes=5 * index)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
            values = {"id": str(uuid.uuid4()), "started": started, "ended": started, "unit": f"SN-{index % 20000:05d}",
                      "station": f"bench-{index % 8}", "verdict": "fail" if index % 17 == 0 else "pass"}
            connection.execute(sql, [values[c] for c in columns if c in changed] + [originals[index % len(originals)]])
    connection.close()


def time_page(url, count=20):
    times = []
    for _ in range(count):
        begin = time.perf_counter()
        with urllib.request.urlopen(url, timeout=60) as response:
            response.read()
        times.append(time.perf_counter() - begin)
    return statistics.median(times), max(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=100000)
    parser.add_argument("--watchers", default="1,20")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    os.environ.setdefault("BENCHSOURCE_LIBRARY", os.path.join(build, "libbenchsource.so.1"))
    os.environ.setdefault("BENCHSOURCE_BENCHRUN", os.path.join(build, "benchrun"))
    os.environ.setdefault("BUILD_DIR", build)
    with tempfile.TemporaryDirectory() as folder, Simulator(program=os.path.join(build, "sim", "benchsim"),
                                                            options=["--pace"]):
        with StationProcess(Path(folder)) as station:
            begin_cpu, begin = cpu_seconds(station.process.pid), time.monotonic()
            time.sleep(10)
            idle = (cpu_seconds(station.process.pid) - begin_cpu) / (time.monotonic() - begin)
            print(f"station CPU idle: {100 * idle:.2f} % of a core")
            browser = Browser()
            try:
                for watchers in [int(n) for n in options.watchers.split(",")]:
                    page, others, cpu = asyncio.run(watched_run(station, watchers, browser))
                    wait_for(lambda: state(station)[0]["state"] == "done", what="the run")
                    for kind in ("reading", "line"):
                        values = page[kind]
                        print(f"{watchers} watching: {kind} to Chromium's page p50 {1000 * percentile(values, 0.5):.2f} ms, "
                              f"p99 {1000 * percentile(values, 0.99):.2f} ms ({len(values)} {kind}s)")
                    if others:
                        print(f"{watchers} watching: reading to the other {watchers - 1} watchers p50 "
                              f"{1000 * percentile(others, 0.5):.2f} ms, p99 {1000 * percentile(others, 0.99):.2f} ms")
                    print(f"{watchers} watching: station CPU while the run streams {100 * cpu:.1f} % of a core")
            finally:
                browser.quit()
        fill(station.store, options.runs)
        with StationProcess(Path(folder)) as station:
            for label, query in (("first page", ""), ("page 1000", "?page=1000"), ("by unit", "?unit=SN-00042"),
                                 ("by station", "?station=bench-3"), ("by day", "?day=2026-03-01"),
                                 ("last page", f"?page={options.runs // 50 + 1}")):
                median, worst = time_page(station.url + "/history" + query)
                print(f"history at {options.runs} runs, {label}: median {1000 * median:.0f} ms, "
                      f"worst {1000 * worst:.0f} ms (target 300 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
