#!/usr/bin/env python3
"""How long each of benchresults' figures takes for a 30-day period, on fleet stores of
results_store_scale.py --fleet (a year of runs over 20 stations, ten runs a unit), each
timed as the best wall time of a few runs of the real program with its output to
/dev/null; with --plans, each figure's statements' plans (line_figures_plans).

usage: line_figures_bench.py BUILD TEMPLATE_SQLITE --runs 10000,100000 [--folder DIR]
                             [--postgres URL] [--repeat N] [--plans]

A SQLite store of each size is made in DIR (kept: a store already there is timed as it is);
with --postgres the runs are timed on that server instead (each size made anew there, for
example inside pg_virtualenv: URL postgresql://). Prints a Markdown table, one row a
figure, one column a size. Targets: 500 ms on PostgreSQL at 1,000,000 runs, 1 s on SQLite
at 100,000 runs.
"""
import argparse
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fleet as fleets  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
PERIOD = ["--since", "2026-06-01", "--until", "2026-07-01"]
NAME = "Offset DAC POS Offset"
FIGURES = [
    ("yield by day", ["yield"]),
    ("yield by shift", ["yield", "--by", "shift"]),
    ("yield of the period", ["yield", "--by", "period"]),
    ("retests", ["retests"]),
    ("pareto", ["pareto"]),
    ("stats of every line", ["stats"]),
    ("stats of a line", ["stats", NAME]),
    ("histogram", ["histogram", NAME]),
    ("chart", ["chart", NAME]),
    ("bias of every line", ["bias"]),
    ("bias of a line", ["bias", NAME]),
    ("drift of a unit (all its runs)", ["drift", "--unit", "SN-7"]),
]


def fleet_of(runs: int) -> fleets.Fleet:
    return fleets.Fleet(runs=runs, units=max(1, runs // 10), stations=20, days=365.0, seed=1)


def best(command: list, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        times.append(time.perf_counter() - start)
        if done.returncode not in (0, 1):
            sys.exit(f"{' '.join(command)} failed: {done.stderr[-400:]}")
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("template")
    parser.add_argument("--runs", default="10000,100000")
    parser.add_argument("--folder", default="")
    parser.add_argument("--postgres", default="")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--plans", action="store_true")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    benchresults = str(build / "benchresults" / "benchresults")
    schema = str(ROOT / "results" / "schema.sql")
    folder = Path(args.folder or build / "line_figures_stores")
    folder.mkdir(parents=True, exist_ok=True)
    sizes = [int(n) for n in args.runs.split(",")]
    columns = {}
    for runs in sizes:
        if args.postgres:
            started = time.perf_counter()
            fleets.make_postgres(args.template, schema, args.postgres, benchresults, fleet_of(runs))
            print(f"{runs:,} runs made on the server in {time.perf_counter() - started:.0f} s", file=sys.stderr)
            store = args.postgres
        else:
            store = str(folder / f"fleet-{runs}.sqlite")
            if not Path(store).exists():
                fleets.make_sqlite(args.template, schema, store, fleet_of(runs))
        columns[runs] = [best([benchresults, "--store", store, *figure, *([] if figure[0] == "drift" else PERIOD)],
                              args.repeat) for _, figure in FIGURES]
        if args.plans:
            subprocess.run([str(build / "bench" / "line_figures_plans"), store, "2026-06-01T00:00:00.000Z",
                            "2026-07-01T00:00:00.000Z", NAME, "SN-7"], check=True)
    engine = "PostgreSQL" if args.postgres else "SQLite"
    print(f"| figure ({engine}, 30 days) | " + " | ".join(f"{n:,} runs" for n in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for k, (what, _) in enumerate(FIGURES):
        print(f"| {what} | " + " | ".join(f"{columns[n][k] * 1000:.0f} ms" for n in sizes) + " |")


if __name__ == "__main__":
    main()
