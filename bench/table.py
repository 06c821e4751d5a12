#!/usr/bin/env python3
"""Runs every benchmark alone, and prints one table: the host against its plain C client
through the same simulator (with the targets), the transport-only lines, the earlier
checks, then every benchmark's time.

usage: bench/table.py [--build DIR] [--cpus LIST] [--only REGEX] [--jobs N] [--json FILE]

Each benchmark runs in a process of its own (--benchmark_filter=^NAME$), so one that
needs another to run first fails here. The benchmarks the table's figures come from
run one at a time, on all cores and pinned with taskset to `--cpus` (default 0,1);
the others only show their time, and run on all cores, `--jobs` of them (default 4)
at once. Exits with 1 when a benchmark fails alone or a target is missed.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys
import time


def benchmark_names(program):
    listed = subprocess.run([program, "--benchmark_list_tests"], stdout=subprocess.PIPE, text=True, check=False)
    return listed.stdout.split() if listed.returncode == 0 else []


def run_alone(program, name, pin):
    """The benchmark's JSON record, or a dict with "error"."""
    command = [program, f"--benchmark_filter=^{re.escape(name)}$", "--benchmark_format=json"]
    if pin:
        command = ["taskset", "-c", pin] + command
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    try:
        records = json.loads(result.stdout)["benchmarks"]
    except (ValueError, KeyError):
        records = []
    if result.returncode != 0 or not records:
        return {"error": f"exit status {result.returncode}"}
    record = records[0]
    if record.get("error_occurred"):
        return {"error": record.get("error_message", "failed")}
    return record


def short(name):
    return re.sub(r"/(real_time|manual_time|process_time|iterations:\d+|repeats:\d+|min_time:[\d.]+)", "", name)


def listed(programs, only):
    """[(program, name)] of every benchmark, or of those matching `only`."""
    return [(program, name) for program in programs for name in benchmark_names(program)
            if not only or re.search(only, name)]


def measure(benchmarks, pin):
    """{short name: record} for one placement, one benchmark at a time."""
    return {short(name): run_alone(program, name, pin) for program, name in benchmarks}


def measure_side_by_side(benchmarks, jobs):
    """As measure, on all cores, `jobs` benchmarks at once."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {short(name): pool.submit(run_alone, program, name, None) for program, name in benchmarks}
        return {name: future.result() for name, future in futures.items()}


# (label, benchmark, counter, comparison, target). A counter NAME_median is shown with
# NAME_min and NAME_max when they are there.
TARGETS = [
    ("loopback throughput / raw client", "BM_LoopbackAgainstRawClient/10000/9", "throughput_ratio", ">=", 0.95),
    ("loopback CPU per cycle / raw client", "BM_LoopbackAgainstRawClient/10000/9", "cpu_ratio", "<=", 1.1),
    ("4096-byte round trip / raw client", "BM_RoundTripAgainstRawClient/4096/2000/15", "time_ratio", "<=", 1.1),
    ("12-byte round trip / raw client", "BM_RoundTripAgainstRawClient/12/2000/15", "time_ratio", "<=", 1.1),
    ("init per board, 16 boards / 1", "BM_InitPerBoard/9/5", "per_board_ratio_16_to_1", "<=", 1.3),
    ("basic run, event feed on / off (in turns)", "BM_BasicRunFeedInTurns/51", "time_ratio", "<=", 1.01),
    ("event feed latency p99 us, reading to reader", "BM_FeedLatency/5", "latency_p99_us", "<=", 1000),
]
# Goals: shown against their target like TARGETS, but informative: a miss does not fail.
GOALS = [
    ("loopback CPU per cycle / frames-only client", "BM_LoopbackAgainstRawClient/10000/9", "frames_only_cpu_ratio",
     "<=", 1.2),
    ("traced loopback, tool CPU / untraced", "BM_LoopbackTraced/20000", "tool_cpu_ratio", "<=", 1.2),
    ("basic session CPU: benchsim / benchtool", "BM_BasicSessionCpu/20", "cpu_ratio", "<=", 1.0),
    ("benchsim -- benchtool -b 0 wall spread % (10 runs)", "BM_BasicSessionWall/10", "spread_pct", "<=", 15),
]
FIGURES = [
    ("loopback CPU us per cycle: tool", "BM_LoopbackAgainstRawClient/10000/9", "host_cpu_us"),
    ("loopback CPU us per cycle: raw client", "BM_LoopbackAgainstRawClient/10000/9", "raw_cpu_us"),
    ("loopback CPU us per cycle: frames-only client", "BM_LoopbackAgainstRawClient/10000/9", "frames_only_cpu_us"),
    ("4096-byte round trip CPU / raw client", "BM_RoundTripAgainstRawClient/4096/2000/15", "cpu_ratio"),
    ("12-byte round trip CPU / raw client", "BM_RoundTripAgainstRawClient/12/2000/15", "cpu_ratio"),
    ("IO service throughput / raw client", "BM_ServiceAgainstRawClient/15", "throughput_ratio"),
    ("IO service CPU / raw client", "BM_ServiceAgainstRawClient/15", "cpu_ratio"),
    ("output voltage time / raw client", "BM_OutputVoltageAgainstRawClient/2000/15", "time_ratio"),
    ("output voltage CPU / raw client", "BM_OutputVoltageAgainstRawClient/2000/15", "cpu_ratio"),
    ("dmm_read time / raw client", "BM_DmmReadAgainstRawClient/500/15", "time_ratio"),
    ("dmm_read CPU / raw client", "BM_DmmReadAgainstRawClient/500/15", "cpu_ratio"),
    ("init ms per board, 1 board", "BM_InitPerBoard/9/5", "per_board_ms_1"),
    ("init ms per board, 4 boards", "BM_InitPerBoard/9/5", "per_board_ms_4"),
    ("init ms per board, 16 boards", "BM_InitPerBoard/9/5", "per_board_ms_16"),
    ("transport only: loopback / in-process echo", "BM_LoopbackAgainstRawClient/10000/9", "transport_only_ratio"),
    ("basic run, event feed on / off: run thread CPU", "BM_BasicRunFeedInTurns/51", "cpu_ratio"),
    ("basic run, event feed on / off: process CPU", "BM_BasicRunFeedInTurns/51", "process_cpu_ratio"),
    ("event feed latency p50 us, reading to reader", "BM_FeedLatency/5", "latency_p50_us"),
    ("traced loopback, tool CPU / untraced, file's writes out", "BM_LoopbackTraced/20000",
     "tool_cpu_ratio_beyond_file"),
    ("traced loopback, tool CPU s: untraced", "BM_LoopbackTraced/20000", "tool_cpu_s"),
    ("traced loopback, tool CPU s: traced", "BM_LoopbackTraced/20000", "tool_traced_cpu_s"),
    ("traced loopback, CPU s of the file's writes alone", "BM_LoopbackTraced/20000", "file_write_cpu_s"),
    ("traced loopback, snap length 64, tool CPU / untraced", "BM_LoopbackTracedSnaplen64/20000", "tool_cpu_ratio"),
    ("basic session CPU ms: benchsim", "BM_BasicSessionCpu/20", "sim_cpu_ms"),
    ("basic session CPU ms: benchtool", "BM_BasicSessionCpu/20", "tool_cpu_ms"),
]


def counter(results, benchmark, name):
    """(value, low, high) or None."""
    record = results.get(benchmark)
    if not record or "error" in record:
        return None
    if name + "_median" in record:
        return record[name + "_median"], record.get(name + "_min"), record.get(name + "_max")
    if name in record:
        return record[name], None, None
    return None


def real_ns(results, benchmark):
    record = results.get(benchmark)
    if not record or "error" in record:
        return None
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    return record["real_time"] * scale[record.get("time_unit", "ns")]


def ratio_of(results, numerator, denominator, name=None):
    """A derived figure: numerator's counter (or real time) over the denominator's."""
    if name:
        top, bottom = counter(results, numerator, name), counter(results, denominator, name)
        top, bottom = top and top[0], bottom and bottom[0]
    else:
        top, bottom = real_ns(results, numerator), real_ns(results, denominator)
    return (top / bottom, None, None) if top and bottom else None


def derived(results):
    """The transport-only lines and the earlier checks: (label, figure, comparison, target)."""
    paced = counter(results, "BM_PacedVoltageStep", "ratio")
    allocations = [counter(results, f"BM_PipeRoundTrip/{n}", "host_allocs_per_round_trip") for n in (12, 4096)]
    allocations = [a[0] for a in allocations if a]
    return [
        ("transport only: 4096 round trip / socketpair echo", ratio_of(results, "BM_PipeRoundTrip/4096", "BM_RawEcho/4096"),
         None, None),
        ("transport only: 12 round trip / socketpair echo", ratio_of(results, "BM_PipeRoundTrip/12", "BM_RawEcho/12"),
         None, None),
        ("host allocations per round trip", (max(allocations), None, None) if allocations else None, "<=", 0),
        ("tool peak memory, 100000 / 1000 cycles",
         ratio_of(results, "BM_BenchtoolLoopback/100000", "BM_BenchtoolLoopback/1000", "max_rss_kB"), "<=", 1.1),
        ("output voltage tests: per reading, 1705 / 225 points",
         counter(results, "BM_OutputVoltagePerReadingFlat/7", "per_reading_ratio"), "<=", 1.2),
        ("paced voltage step: measured / waits", paced, "<=", 1.1),
        ("basic run, event feed on / off (each alone)", ratio_of(results, "BM_BasicRunFeedOn", "BM_BasicRunFeedOff"),
         None, None),
    ]


def compared():
    """The benchmarks the figures above the time list come from."""
    names = {benchmark for _, benchmark, *_ in TARGETS + GOALS + FIGURES}
    names |= {"BM_PacedVoltageStep", "BM_OutputVoltagePerReadingFlat/7", "BM_BasicRunFeedOn", "BM_BasicRunFeedOff",
              "BM_BenchtoolLoopback/100000", "BM_BenchtoolLoopback/1000"}
    names |= {f"{name}/{n}" for name in ("BM_PipeRoundTrip", "BM_RawEcho") for n in (12, 4096)}
    return names


def duration(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def shown(figure):
    if figure is None:
        return "n/a"
    value, low, high = figure
    text = f"{value:.3g}"
    if low is not None and high is not None:
        text += f" ({low:.3g}-{high:.3g})"
    return text


def met(figure, comparison, target):
    if comparison is None:
        return None
    if figure is None:
        return False
    return figure[0] >= target if comparison == ">=" else figure[0] <= target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--only", help="run only the benchmarks whose names match")
    parser.add_argument("--jobs", type=int, default=4, help="benchmarks outside the figures run this many at once")
    parser.add_argument("--json", help="also write every record to FILE")
    args = parser.parse_args()
    programs = sorted(glob.glob(os.path.join(args.build, "bench", "*_bench")))
    if not programs:
        sys.exit(f"no benchmark programs under {args.build}/bench")
    started = time.monotonic()
    benchmarks = listed(programs, args.only)
    figures = [b for b in benchmarks if short(b[1]) in compared()]
    others = [b for b in benchmarks if short(b[1]) not in compared()]
    labels = [f"all {os.cpu_count()} cores", f"cpus {args.cpus}"]
    results = {labels[0]: measure(figures, None), labels[1]: measure(figures, args.cpus)}
    results[labels[0]].update(measure_side_by_side(others, max(1, args.jobs)))
    pinned = {short(name) for _, name in figures}

    width = 52
    head = f"{'figure':<{width}}{'target':>8}  " + "".join(f"{label:<26}" for label in labels)
    print(head)
    print("-" * len(head))
    failed = False

    def row(label, figures, comparison, target, binding=True):
        nonlocal failed
        cells = []
        for figure in figures:
            verdict = met(figure, comparison, target)
            failed = failed or (binding and verdict is False)
            mark = "" if verdict is None else (" ok" if verdict else (" MISS" if binding else " over"))
            cells.append(f"{shown(figure) + mark:<26}")
        goal = f"{comparison}{target:g}" if comparison else ""
        print(f"{label:<{width}}{goal:>8}  " + "".join(cells))

    for label, benchmark, name, comparison, target in TARGETS:
        row(label, [counter(results[p], benchmark, name) for p in labels], comparison, target)
    for label, benchmark, name, comparison, target in GOALS:
        row(label + " (goal)", [counter(results[p], benchmark, name) for p in labels], comparison, target, False)
    for label, benchmark, name in FIGURES:
        row(label, [counter(results[p], benchmark, name) for p in labels], None, None)
    checks = [derived(results[p]) for p in labels]
    for i, (label, _, comparison, target) in enumerate(checks[0]):
        row(label, [c[i][1] for c in checks], comparison, target)
    print("-" * len(head))
    print(f"{'every benchmark alone: time per iteration':<{width}}{'':>8}")
    names = sorted(set().union(*(results[p].keys() for p in labels)))
    for name in names:
        cells = []
        for p in labels:
            record = results[p].get(name)
            if p == labels[1] and name not in pinned:
                cells.append(f"{'-':<26}")
            elif record is None or "error" in record:
                failed = True
                cells.append(f"{'FAILED: ' + (record or {}).get('error', 'not run'):<26}")
            else:
                cells.append(f"{duration(real_ns(results[p], name)):<26}")
        print(f"{name:<{width + 10}}" + "".join(cells))
    print(f"\n{len(names)} benchmarks, each alone, in {time.monotonic() - started:.0f} s ({len(pinned)} of them on "
          f"both placements, the others {args.jobs} at a time); load average at the end: {os.getloadavg()[0]:.1f}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
