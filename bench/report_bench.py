"""How long the report takes: of one run, and of a unit's history over 1,000 runs.

python3 bench/report_bench.py [--build build] [--runs 1000]
A real diagnostics session under benchsim fills a store; its runs are then copied (new
ids, one every two hours, values moved a little, with their basis and decisions) until
the unit has --runs runs."""
import argparse
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from benchsource import report  # noqa: E402
from benchsource.results import Store  # noqa: E402


def fill(folder, build, runs):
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
            started = (start + timedelta(hours=2 * index)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
            verdict = "fail" if random.random() < 0.05 else "pass"
            connection.execute("INSERT INTO run SELECT ?, ?, ?, station, operator, unit, instrument, fw_build_date,"
                               " fw_build_time, fw_firmware, fw_target, fw_application, meter, software, kind,"
                               " selector, ?, line_count, failed_count, failed_readings FROM run WHERE id = ?",
                               (new, started, started, verdict, source))
            connection.execute("INSERT INTO result_line SELECT ?, position, occurrence, grp, name,"
                               " value * (1 + ?), low, high, unit, passed, sweep FROM result_line WHERE run_id = ?",
                               (new, random.gauss(0, 0.002), source))
            connection.execute("INSERT INTO sweep SELECT ?, position, grp, name, columns, units, points"
                               " FROM sweep WHERE run_id = ?", (new, source))
            # What judged each run goes with it, as every run records it.
            connection.execute("INSERT INTO run_basis SELECT ?, limit_set, limit_set_sha256, plan, plan_sha256,"
                               " meter_asset, meter_asset_model, meter_calibrated, meter_due, meter_overdue,"
                               " decision_rule FROM run_basis WHERE run_id = ?", (new, source))
            connection.execute("INSERT INTO line_decision SELECT ?, position, uncertainty, decision"
                               " FROM line_decision WHERE run_id = ?", (new, source))
    connection.close()
    return path


def timed(label, function):
    begin = time.perf_counter()
    text = function()[0]
    print(f"{label}: {time.perf_counter() - begin:.2f} s ({len(text) // 1024} KiB of HTML)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=1000)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        with Store(fill(folder, os.path.abspath(options.build), options.runs)) as store:
            runs = store.runs()
            basic = next(run for run in runs if run.kind == "basic")
            output = next(run for run in runs if run.kind == "output")
            timed(f"one basic run ({basic.line_count} lines)", lambda: report.build(store, run_id=basic.id))
            timed(f"one output run ({output.line_count} lines)", lambda: report.build(store, run_id=output.id))
            timed(f"history of SN-BENCH over {len(runs)} runs", lambda: report.build(store, unit="SN-BENCH"))


if __name__ == "__main__":
    main()
