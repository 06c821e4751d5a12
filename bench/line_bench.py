"""How late the line page shows a run's announcement: from the moment the run told it
(the announcement's time, benchrun's clock at the run event, to the millisecond) to
the moment Chromium's line page drew it (the same machine's clock), for every start,
progress and verdict of STATIONS stations running a paced output voltage test at once
into one PostgreSQL server. Runs inside a throw-away cluster:

pg_virtualenv -t -- python3 bench/line_bench.py [--build build] [--stations 3] [--plan output:1]
"""
import argparse
import os
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))
sys.path.insert(0, str(HERE.parent / "python" / "tests"))
from station_fixture import Browser, StationProcess, wait_for  # noqa: E402
from test_station_line import BenchRun, cards, drawn  # noqa: E402


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--stations", type=int, default=3)
    parser.add_argument("--plan", default="output:1")
    arguments = parser.parse_args()
    build = Path(arguments.build).absolute()
    os.environ.update(BUILD_DIR=str(build), BENCHSOURCE_LIBRARY=str(build / "libbenchsource.so.1"),
                      BENCHSOURCE_BENCHRUN=str(build / "benchrun"))
    os.environ["PYTHONPATH"] = str(HERE.parent / "python")
    benchsim = str(build / "sim" / "benchsim")
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        with StationProcess(folder / "station", arguments=["--store", "postgresql://"], boards=[0]) as station:
            browser = Browser()
            try:
                browser.driver.get(station.url + "/line")
                wait_for(lambda: browser.driver.execute_script("return document.readyState") == "complete")
                names = [f"line-{n}" for n in range(arguments.stations)]
                runs = [BenchRun(benchsim, folder / name, name, arguments.plan, ["--pace"]) for name in names]
                for run in runs:
                    run.finish()
                wait_for(lambda: all(card["what"] in ("PASS", "FAIL") for card in cards(browser.driver).values())
                         and len(cards(browser.driver)) == len(names))
                entries = drawn(browser.driver)
            finally:
                browser.quit()
    first = {}  # each announcement's first drawing (a verdict is drawn again with its yield)
    for station_name, state, done, told, shown in entries:
        first.setdefault((station_name, state, done, told), shown - told)
    late = list(first.values())
    ends = [value for (_, state, _, _), value in first.items() if state == "idle"]
    print(f"{len(late)} announcements of {arguments.stations} stations drawn ({arguments.plan}, paced)")
    print(f"run's event to the line page: p50 {statistics.median(late):.0f} ms, p99 {percentile(late, 0.99):.0f} ms,"
          f" max {max(late):.0f} ms (each figure within +1 ms: the announcement's time is to the millisecond)")
    print(f"verdicts alone: p50 {statistics.median(ends):.0f} ms, max {max(ends):.0f} ms")


if __name__ == "__main__":
    sys.exit(main())
