"""A long history planted in a store (SQLite or PostgreSQL, through its DB-API connection):
copies of a recorded basic run, an hour apart, with what its drawing must keep."""
import math
import subprocess
import sys

from benchsource import _schema

COPIES = 450  # past the runs a panel draws point by point
RARE = "Rare Line"  # a line only a few copies have: drawn point by point among banded ones


def plant(connection, marker, unit, nan):
    """Copies of the unit's first basic run: one with every value doubled (outside its
    limits), one with a value that is not a number (nan: how the store keeps one), one
    whose readings failed (its wild values not drawn), the gain's low limit moved from
    copy 300 on, and a line renamed RARE in a few."""
    cursor = connection.cursor()
    cursor.execute(f"SELECT id FROM run WHERE unit = {marker} AND kind = 'basic' ORDER BY started LIMIT 1", (unit,))
    (basic,) = cursor.fetchone()
    columns = _schema.RESULT_LINE_COLUMNS
    cursor.execute(f"SELECT {', '.join(columns)} FROM result_line WHERE run_id = {marker} ORDER BY position", (basic,))
    lines = [dict(zip(columns, row)) for row in cursor.fetchall()]
    run_columns = _schema.RUN_COLUMNS
    cursor.execute(f"SELECT {', '.join(run_columns)} FROM run WHERE id = {marker}", (basic,))
    run = dict(zip(run_columns, cursor.fetchone()))
    for copy in range(COPIES):
        run_id = f"{copy:08x}-0000-4000-8000-00000000c0de"
        started = f"2026-03-{1 + copy // 24:02d}T{copy % 24:02d}:30:00.000Z"
        dead = copy == 200
        made_run = dict(run, id=run_id, started=started, ended=started, verdict="incomplete" if dead else "pass",
                        failed_readings=int(dead))
        cursor.execute(f"INSERT INTO run ({', '.join(run_columns)}) VALUES ({', '.join([marker] * len(run_columns))})",
                       tuple(made_run[c] for c in run_columns))
        rows = []
        for line in lines:
            made = dict(line, run_id=run_id)
            made["value"] *= 2 if copy == 100 else 100 if dead else 1 + 1e-4 * math.sin(copy)
            if copy == 150 and line["position"] == 1:
                made["value"] = nan
            if copy >= 300 and line["name"] == "Offset DAC POS Gain":
                made["low"] *= 0.99
            if copy % 90 == 0 and line["position"] == 2:
                made["name"] = RARE
            rows.append(tuple(made[c] for c in columns))
        markers = ", ".join([marker] * len(columns))
        cursor.executemany(f"INSERT INTO result_line ({', '.join(columns)}) VALUES ({markers})", rows)
    connection.commit()
    cursor.close()


# Filters of a history: the unit's, a kind's, and part of a day to part of another.
FILTERS = [
    {"unit": "SN-0042"},
    {"unit": "SN-0042", "kind": "basic"},
    {"unit": "SN-0042", "since": "2026-03-02T05:00:00.000Z", "until": "2026-03-19T07:00:00.000Z"},
]


def pages(location, filters, folder):
    """The history's page as python3 -m benchsource.report makes it (past a few hundred runs
    from the store's sums per day), and as it is drawn from every line read."""
    from benchsource import report
    from benchsource.results import Store
    output = folder / "history.html"
    options = [f"--{name}={value}" for name, value in filters.items()]
    subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(location), *options, "-o", str(output)],
                   check=True, capture_output=True, text=True)
    with Store(location) as store:
        runs = store.runs(**filters, lines=True)
    assert len(runs) > report.trends.MOST_POINTS_DRAWN
    return output.read_text(encoding="utf-8"), report.history_report(runs, f"unit {filters['unit']}")[0]
