#!/usr/bin/env python3
"""Runs the benchmark programs and prints every figure as a ratio to the transport-only
echo (BM_RawEcho: a socketpair and a thread, no simulator) measured in the same run: a
figure named NAME/N is set against BM_RawEcho/N when there is one, else against the
smallest baseline. The benchmarks that hold the host against a plain C client round by
round carry their own ratios and are left to bench/table.py.

usage: bench/ratios.py [--build DIR] [--repetitions N] [--min-time S] [PROGRAM...]

Without PROGRAMs it runs every *_bench program in DIR/bench (default build/bench);
the baseline must come from one of them (link_bench has it). Exits with 1 when a
program or benchmark fails or the host allocates per transfer.
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys

BASELINE = "BM_RawEcho"
ROUND_BY_ROUND = "-AgainstRawClient|InitPerBoard"  # a leading '-' leaves them out


def run(program, repetitions, min_time):
    """The program's benchmarks, or None when it fails. A program that fails with
    repeated, interleaved runs is run once more plainly."""
    plain = [program, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
             f"--benchmark_filter={ROUND_BY_ROUND}"]
    # Repetitions of all the benchmarks interleave, so a change in the load of the
    # machine falls on the baseline and the figures alike.
    repeated = plain + [f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
                        "--benchmark_enable_random_interleaving=true"]
    attempts = [(repeated, repetitions), (plain, 1)] if repetitions > 1 else [(plain, 1)]
    for command, runs in attempts:
        result = subprocess.run(command, stdout=subprocess.PIPE, check=False)
        if result.returncode == 0:
            return json.loads(result.stdout)["benchmarks"], runs
        print(f"{program}: exit status {result.returncode} with {' '.join(command[1:])}", file=sys.stderr)
    return None, 1


def figures(benchmarks, repetitions):
    """(name, real time in ns, counters, error) per benchmark, the median of repetitions."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    wanted = "median" if repetitions > 1 else None
    rows = []
    for b in benchmarks:
        if wanted and b.get("aggregate_name") != wanted:
            if not b.get("error_occurred"):
                continue
        name = b.get("run_name", b["name"])
        name = re.sub(r"/(real_time|manual_time|process_time|iterations:\d+|repeats:\d+|min_time:[\d.]+)", "", name)
        counters = {k: v for k, v in b.items() if k.startswith("host_allocs")}
        rows.append((name, b.get("real_time", 0.0) * scale[b.get("time_unit", "ns")], counters,
                     b.get("error_message") if b.get("error_occurred") else None))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()
    programs = args.programs or sorted(glob.glob(os.path.join(args.build, "bench", "*_bench")))
    if not programs:
        sys.exit(f"no benchmark programs under {args.build}/bench")
    rows = []
    failed = False
    for program in programs:
        benchmarks, runs = run(program, args.repetitions, args.min_time)
        if benchmarks is None:
            failed = True
            continue
        rows += figures(benchmarks, runs)
    baselines = {}
    for name, time, _, error in rows:
        base, _, size = name.partition("/")
        if base == BASELINE and error is None:
            baselines[size] = time
    if not baselines:
        sys.exit("no baseline (BM_RawEcho) was measured")
    smallest = min(baselines, key=lambda size: int(size) if size.isdigit() else 0)
    print(f"{'benchmark':<32} {'time':>12} {'ratio':>8}  baseline (transport only)")
    for name, time, counters, error in sorted(rows, key=lambda row: row[0]):
        if error is not None:
            print(f"{name:<32} {'error':>12} {'':>8}  {error}")
            failed = True
            continue
        size = name.partition("/")[2]
        base_size = size if size in baselines else smallest
        extra = "".join(f"  {k}={v:g}" for k, v in counters.items())
        if any(v > 0 for v in counters.values()):
            extra += "  (the host allocates per transfer)"
            failed = True
        print(f"{name:<32} {time / 1000:>9.2f} us {time / baselines[base_size]:>7.2f}x  "
              f"{BASELINE}/{base_size}{extra}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
