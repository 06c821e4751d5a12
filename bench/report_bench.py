"""How long the report takes, and its peak memory: of one run, and of a unit's history over
--runs runs (copies of a real session's runs).

python3 bench/report_bench.py [--build build] [--runs 1000] [--repeat 3] [--every HOURS] [--store PATH]
A real diagnostics session under benchsim fills a store; its runs are then copied (new
ids, one every --every hours (2), values moved a little, with their basis and decisions;
the copies without sweeps, which only the run's report reads, the original's) until the
unit has --runs runs. With --store the store is kept at PATH, and a store already there is
timed as it is. Each report is made by `python3 -m benchsource.report` in a process of its
own, --repeat times: the best wall time, the largest peak resident memory (/usr/bin/time
-v), the size of its HTML."""
import argparse
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid
from datetime import datetime, timedelta, timezone

PYTHON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")


def fill(folder, build, runs, every=2.0):
    environment = dict(os.environ, BENCHSOURCE_UNIT="SN-BENCH")
    environment.pop("BENCHSOURCE_RESULTS", None)
    subprocess.run([os.path.join(build, "sim", "benchsim"), "--", os.path.join(build, "benchtool"), "-b", "0"],
                   cwd=folder, input="7\n8,10\n99\n", text=True, capture_output=True, env=environment, check=True)
    path = os.path.join(folder, "data", "results.sqlite")
    connection = sqlite3.connect(path)
    originals = [row[0] for row in connection.execute("SELECT id FROM run ORDER BY started")]
    start = datetime(2026, 1, 1, tzinfo=timezone.utc)
    random.seed(1)
    with connection:
        for index in range(runs - len(originals)):
            source, new = originals[index % len(originals)], str(uuid.uuid4())
            started = (start + timedelta(hours=every * index)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
            verdict = "fail" if random.random() < 0.05 else "pass"
            connection.execute("INSERT INTO run SELECT ?, ?, ?, station, operator, unit, instrument, fw_build_date,"
                               " fw_build_time, fw_firmware, fw_target, fw_application, meter, software, kind,"
                               " selector, ?, line_count, failed_count, failed_readings FROM run WHERE id = ?",
                               (new, started, started, verdict, source))
            connection.execute("INSERT INTO result_line SELECT ?, position, occurrence, grp, name,"
                               " value * (1 + ?), low, high, unit, passed, sweep FROM result_line WHERE run_id = ?",
                               (new, random.gauss(0, 0.002), source))
            # What judged each run goes with it, as every run records it.
            connection.execute("INSERT INTO run_basis SELECT ?, limit_set, limit_set_sha256, plan, plan_sha256,"
                               " meter_asset, meter_asset_model, meter_calibrated, meter_due, meter_overdue,"
                               " decision_rule FROM run_basis WHERE run_id = ?", (new, source))
            connection.execute("INSERT INTO line_decision SELECT ?, position, uncertainty, decision"
                               " FROM line_decision WHERE run_id = ?", (new, source))
    connection.close()
    return path


def timed(label, store, arguments, repeat):
    """The best wall time, largest peak memory and HTML size of the report's process."""
    walls, peaks = [], []
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "report.html")
        for _ in range(repeat):
            begin = time.perf_counter()
            done = subprocess.run(["/usr/bin/time", "-v", sys.executable, "-m", "benchsource.report", "--store", store,
                                   *arguments, "-o", output], capture_output=True, text=True,
                                  env=dict(os.environ, PYTHONPATH=PYTHON), check=False)
            walls.append(time.perf_counter() - begin)
            if done.returncode != 0:
                sys.exit(f"{label} failed: {done.stderr[-400:]}")
            peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1)))
        size = os.path.getsize(output)
    print(f"{label}: {min(walls):.2f} s, {max(peaks) / 1024:.0f} MB peak, {size // 1024:,} KiB of HTML", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--every", type=float, default=2.0, help="hours between the copies' starts")
    parser.add_argument("--store", help="keep the store here (or time the one there)")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        store = options.store
        if not store or not os.path.exists(store):
            made = fill(folder, os.path.abspath(options.build), options.runs, options.every)
            store = store or made
            if store != made:
                shutil.move(made, store)
        connection = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
        runs = connection.execute("SELECT count(*) FROM run").fetchone()[0]
        firsts = [connection.execute("SELECT id, line_count FROM run WHERE kind = ? ORDER BY started LIMIT 1",
                                     (kind,)).fetchone() for kind in ("basic", "output")]
        connection.close()
        for kind, (run_id, lines) in zip(("basic", "output"), firsts):
            timed(f"one {kind} run ({lines} lines)", store, ["--run", run_id], options.repeat)
        timed(f"history of SN-BENCH over {runs} runs", store, ["--unit", "SN-BENCH"], options.repeat)


if __name__ == "__main__":
    main()
