#!/usr/bin/env python3
"""How benchresults' reads scale with the store: list (all runs), list --unit, trend NAME
--unit and show of one run, on stores of results_store_scale.py (copies of a real run,
100 units, so a unit holds 1 % of the runs), each timed as the best wall time of a few
runs with its output to /dev/null, and its peak resident memory (/usr/bin/time -v).

usage: results_reads_bench.py BENCHRESULTS STORE... [--repeat N]

Prints a Markdown table, one row a store. Standard library only.
"""
import argparse
import re
import sqlite3
import subprocess
import sys
import time

UNIT = "SN-7"
NAME = "Offset DAC POS Gain"


def timed(command: list) -> tuple:
    """(wall seconds, peak resident kB) of one run of command."""
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, check=False)
    wall = time.perf_counter() - start  # /usr/bin/time gives only hundredths
    if run.returncode not in (0, 1):
        sys.exit(f"{' '.join(command)} failed: {run.stderr[-400:]}")
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    assert rss, run.stderr
    return wall, int(rss.group(1))


def best(command: list, repeat: int) -> tuple:
    results = [timed(command) for _ in range(repeat)]
    return min(r[0] for r in results), max(r[1] for r in results)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("benchresults")
    parser.add_argument("stores", nargs="+")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print("| runs | list: s, MB | list --unit: s, MB | trend --unit: s, MB | show: s |")
    print("|---:|---:|---:|---:|---:|")
    for store in args.stores:
        db = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
        (runs,) = db.execute("SELECT count(*) FROM run").fetchone()
        (last,) = db.execute("SELECT max(id) FROM run").fetchone()
        db.close()
        base = [args.benchresults, "--store", store]
        cells = []
        for command in (["list"], ["list", "--unit", UNIT], ["trend", NAME, "--unit", UNIT]):
            wall, rss = best(base + command, args.repeat)
            cells.append(f"{wall:.3f}, {rss / 1024:.0f}")
        cells.append(f"{best(base + ['show', last[:13]], args.repeat)[0]:.3f}")
        print(f"| {runs:,} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
