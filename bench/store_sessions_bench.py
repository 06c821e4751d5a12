#!/usr/bin/env python3
"""Runs per second into one store from many benches at once: --sessions diagnostics
sessions (benchsim -- benchtool -b 0, each --runs basic tests) started together, all
recording into one SQLite file, then all into one PostgreSQL server, then with
recording off (what the simulated benches allow at most), in turns for --rounds rounds.

python3 bench/store_sessions_bench.py [--build build] [--sessions 32] [--runs 10]
                                      [--rounds 3] [--url postgresql://...]

The server is --url, else the one the PG* variables name: run it under pg_virtualenv
(pg_virtualenv python3 bench/store_sessions_bench.py). Each session runs in a folder
of its own; a run that was not recorded in the store (kept locally, a message on
standard error) fails the benchmark. Prints each store's runs per second (median,
min, max over the rounds) and the PostgreSQL store's median over the SQLite file's."""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def server_count(url):
    done = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-d", url, "-c",
                           "SELECT count(*) FROM run"], capture_output=True, text=True, check=False)
    return int(done.stdout.strip()) if done.returncode == 0 else 0


def sqlite_count(path):
    if not os.path.exists(path):
        return 0
    connection = sqlite3.connect(path)
    try:
        return connection.execute("SELECT count(*) FROM run").fetchone()[0]
    finally:
        connection.close()


def sessions_at_once(build, folder, setting, sessions, runs):
    """Starts the sessions together: the seconds until the last one ended."""
    program = [os.path.join(build, "sim", "benchsim"), "--", os.path.join(build, "benchtool"), "-b", "0"]
    environment = dict(os.environ, BENCHSOURCE_RESULTS=setting)
    started = []
    begin = time.perf_counter()
    for index in range(sessions):
        cwd = os.path.join(folder, "session%d" % index)
        os.makedirs(cwd)
        started.append(subprocess.Popen(program, cwd=cwd, env=environment, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
    for process in started:
        process.stdin.write("7\n" * runs + "99\n")
        process.stdin.close()
    errors = []
    for process in started:
        errors.append(process.stderr.read())
        process.wait()
    seconds = time.perf_counter() - begin
    failed = [e for p, e in zip(started, errors) if p.returncode != 0 or e]
    if failed:
        sys.exit("a session failed or kept a run locally: " + failed[0])
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sessions", type=int, default=32)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--url", default="")
    options = parser.parse_args()
    url = options.url or ("postgresql://" if os.environ.get("PGPORT") else "")
    if not url or shutil.which("psql") is None:
        sys.exit("no PostgreSQL server: give --url, or run under pg_virtualenv (and with psql)")
    build = os.path.abspath(options.build)
    total = options.sessions * options.runs
    rates = {"sqlite": [], "postgres": [], "off": []}
    for round_index in range(options.rounds):
        order = ["sqlite", "postgres", "off"]
        if round_index % 2 == 1:
            order.reverse()
        for store in order:
            with tempfile.TemporaryDirectory(prefix="store_sessions.") as folder:
                shared = os.path.join(folder, "shared", "results.sqlite")
                setting = {"sqlite": shared, "postgres": url, "off": "off"}[store]
                before = server_count(url) if store == "postgres" else 0
                seconds = sessions_at_once(build, folder, setting, options.sessions, options.runs)
                recorded = {"sqlite": lambda: sqlite_count(shared), "postgres": lambda: server_count(url) - before,
                            "off": lambda: total}[store]()
                if recorded != total:
                    sys.exit("%s: %d of %d runs recorded" % (store, recorded, total))
                rates[store].append(total / seconds)
    print("%d sessions of %d runs at once, %d rounds" % (options.sessions, options.runs, options.rounds))
    for store, values in rates.items():
        print("%-8s runs/s median %.1f  min %.1f  max %.1f" % (store, statistics.median(values), min(values),
                                                               max(values)))
    ratio = statistics.median(rates["postgres"]) / statistics.median(rates["sqlite"])
    print("postgres/sqlite %.2f (target at least 1)" % ratio)
    return 0 if ratio >= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
