#!/usr/bin/env python3
"""How long the line report (python3 -m benchsource.report --line) takes for a 30-day period
on the fleet stores of line_figures_bench.py (a year of runs over 20 stations, ten runs a
unit): of every station, and of one station. Each is the best wall time of a few runs and
the CPU time (user + system, the report and its benchresults processes) of that best run.

usage: line_report_bench.py BUILD TEMPLATE_SQLITE --runs 10000,100000 [--folder DIR] [--repeat N]

Stores already in DIR (default BUILD/line_figures_stores, shared with line_figures_bench.py)
are timed as they are. Prints a Markdown table, one row a report, one column a size.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fleet as fleets  # noqa: E402
from line_figures_bench import PERIOD, fleet_of  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
REPORTS = [("every station", []), ("one station", ["--station", "station-07"]),
           ("every station, by shift", ["--by", "shift"])]


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def best(command: list, environment: dict, repeat: int) -> tuple:
    runs = []
    for _ in range(repeat):
        cpu, start = children_cpu(), time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=environment)
        runs.append((time.perf_counter() - start, children_cpu() - cpu))
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)} failed: {done.stderr[-400:]}")
    return min(runs)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("template")
    parser.add_argument("--runs", default="10000,100000")
    parser.add_argument("--folder", default="")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    folder = Path(args.folder or build / "line_figures_stores")
    folder.mkdir(parents=True, exist_ok=True)
    environment = dict(os.environ, PYTHONPATH=str(ROOT / "python"), BENCHSOURCE_BENCHRUN=str(build / "benchrun"))
    sizes = [int(n) for n in args.runs.split(",")]
    cells = {}
    with tempfile.TemporaryDirectory() as scratch:
        for runs in sizes:
            store = folder / f"fleet-{runs}.sqlite"
            if not store.exists():
                fleets.make_sqlite(args.template, str(ROOT / "results" / "schema.sql"), str(store), fleet_of(runs))
            for name, options in REPORTS:
                command = [sys.executable, "-m", "benchsource.report", "--line", "--store", str(store), *PERIOD,
                           *options, "-o", str(Path(scratch) / "line.html")]
                wall, cpu = best(command, environment, args.repeat)
                cells[(name, runs)] = f"{wall * 1000:.0f} ms (CPU {cpu * 1000:.0f} ms)"
    print("| line report, 30 days | " + " | ".join(f"SQLite {n:,}" for n in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for name, _ in REPORTS:
        print(f"| {name} | " + " | ".join(cells[(name, n)] for n in sizes) + " |")


if __name__ == "__main__":
    main()
