"""benchresults' figures of a line over a period against numpy's, on a fleet made from a real
basic run (bench/fleet.py: noise, a drifting unit, nine shifted runs, a biased station), in
a SQLite store and, inside pg_virtualenv (ctest python.figures_postgres), on a PostgreSQL
server too, where both engines must give the same figures."""
import datetime
import json
import math
import os
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

from session import build_program, diagnostics  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import fleet as fleets  # noqa: E402

SERVER = "postgresql://"
ON_SERVER = bool(os.environ.get("PGVERSION") and os.environ.get("PGPORT"))
SINCE, UNTIL = "2026-01-20", "2026-03-01"
EPOCH_DAYS = (fleets.START - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)).days
FLEET = fleets.Fleet(runs=2000, units=100, stations=10, days=100.0, seed=7)


class Truth:
    """The generated runs as plain rows, for numpy."""

    def __init__(self, template):
        self.runs, self.lines = [], defaultdict(list)  # lines: run index -> its line dicts
        for run_rows, line_rows in fleets.rows(FLEET, template):
            for row in run_rows:
                self.runs.append(dict(zip(template.run_columns, row)))
            for row in line_rows:
                line = dict(zip(template.line_columns, row))
                self.lines[int(line["run_id"][:8], 16)].append(line)

    def in_period(self, since=SINCE, until=UNTIL):
        return [i for i, run in enumerate(self.runs) if since <= run["started"][:10] < until]

    def values(self, indices, name, nth=1):
        return np.array([line["value"] for i in indices for line in self.lines[i]
                         if line["name"] == name and line["occurrence"] == nth])


@pytest.fixture(scope="module")
def template(request, tmp_path_factory):
    folder = tmp_path_factory.mktemp("template")
    diagnostics(request.config.getoption("--benchsim") or "benchsim", folder, "7\n99\n")
    store = folder / "data" / "results.sqlite"
    return fleets.Template(str(store), (ROOT / "results" / "schema.sql").read_text()), store


@pytest.fixture(scope="module")
def truth(template):
    return Truth(template[0])


@pytest.fixture(scope="module", params=["sqlite", "postgresql"])
def store(request, template, tmp_path_factory):
    schema = str(ROOT / "results" / "schema.sql")
    if request.param == "postgresql":
        if not ON_SERVER:
            pytest.skip("not inside a throw-away PostgreSQL cluster (pg_virtualenv)")
        pytest.importorskip("psycopg2")
        fleets.make_postgres(str(template[1]), schema, SERVER, build_program("benchresults", "benchresults"), FLEET)
        return SERVER
    path = tmp_path_factory.mktemp("fleet") / "fleet.sqlite"
    fleets.make_sqlite(str(template[1]), schema, str(path), FLEET)
    return str(path)


def benchresults(store, *arguments, status=None):
    done = subprocess.run([build_program("benchresults", "benchresults"), "--store", store, *arguments],
                          capture_output=True, text=True, timeout=120)
    if status is not None:
        assert done.returncode == status, done.stderr
    return done


def figure(store, *arguments, status=None):
    done = benchresults(store, *arguments, "--format", "json", status=status)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


def close(a, b, rel=1e-9):
    if a is None or b is None or (isinstance(b, float) and math.isnan(b)):
        return a is None and (b is None or math.isnan(b))
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-12 * max(1.0, abs(b)))


def test_yield_by_day_shift_and_period_with_first_pass(store, truth):
    first_of_unit = {}
    for i, run in enumerate(truth.runs):  # in time order
        first_of_unit.setdefault(run["unit"], i)
    firsts = set(first_of_unit.values())

    def shift_of(started):
        moment = datetime.datetime.fromisoformat(started.replace("Z", "+00:00"))
        hour = max([h for h in (6, 14, 22) if h <= moment.hour], default=None)
        if hour is None:
            moment, hour = moment - datetime.timedelta(days=1), 22
        return f"{moment.date().isoformat()} {hour:02d}:00"

    for by, bucket_of in (("day", lambda s: s[:10]), ("shift", shift_of), ("period", lambda s: "period")):
        expected = defaultdict(lambda: [0, 0, 0, 0, 0])
        for i in truth.in_period():
            run = truth.runs[i]
            for station in (run["station"], "(all)"):
                counts = expected[(station, bucket_of(run["started"]))]
                counts[0] += 1
                counts[1] += run["verdict"] == "pass"
                counts[2] += run["verdict"] == "fail"
                counts[3] += i in firsts
                counts[4] += i in firsts and run["verdict"] == "pass"
        got = figure(store, "yield", "--by", by, "--shift-hours", "22,6,14", "--since", SINCE, "--until", UNTIL,
                     status=1)
        rows = {(r["station"], r["bucket"]): [r["runs"], r["passed"], r["failed"], r["first_runs"], r["first_passed"]]
                for r in got["rows"]}
        assert rows == dict(expected), by
        for r in got["rows"]:
            assert close(r["yield_percent"], 100.0 * r["passed"] / (r["passed"] + r["failed"])), r
    assert figure(store, "yield", "--until", "2026-01-01T00:00:00.001Z")["rows"][0]["runs"] == 1


def test_retests_and_the_pareto_of_failing_lines(store, truth):
    period = truth.in_period()
    by_unit = defaultdict(list)
    for i in period:
        by_unit[truth.runs[i]["unit"]].append(truth.runs[i]["verdict"])
    got = figure(store, "retests", "--since", SINCE, "--until", UNTIL)
    assert {r["unit"]: (r["runs"], r["retests"], r["first_verdict"], r["last_verdict"]) for r in got["rows"]} == {
        unit: (len(v), len(v) - 1, v[0], v[-1]) for unit, v in by_unit.items()}
    assert close(got["facts"]["retests per unit"], len(period) / len(by_unit) - 1)

    failures = defaultdict(int)
    for i in period:
        for line in truth.lines[i]:
            failures[line["name"]] += not line["passed"]
    expected = sorted(((n, c) for n, c in failures.items() if c), key=lambda item: (-item[1], item[0]))
    got = figure(store, "pareto", "--since", SINCE, "--until", UNTIL, status=1)
    assert [(r["name"], r["failures"]) for r in got["rows"]] == expected
    assert close(got["rows"][-1]["cumulative_percent"], 100.0)


def test_each_lines_statistics_and_capability(store, truth):
    period = truth.in_period()
    got = figure(store, "stats", "--since", SINCE, "--until", UNTIL, status=1)
    names = sorted({(line["name"], line["occurrence"]) for line in truth.lines[0]})
    assert [(r["name"], r["nth"]) for r in got["rows"]] == names
    for r in got["rows"]:
        v = truth.values(period, r["name"], r["nth"])
        sd = np.std(v, ddof=1)
        mean = np.mean(v)
        expected = {"count": len(v), "mean": mean, "min": v.min(), "max": v.max()}
        if sd > 0:
            expected.update(sd=sd, cp=(r["high"] - r["low"]) / (6 * sd),
                            cpk=min(r["high"] - mean, mean - r["low"]) / (3 * sd))
        for key, value in expected.items():
            assert close(r[key], float(value)), (r["name"], key, r[key], value)
        assert r["outside"] == ("yes" if v.min() < r["low"] or v.max() > r["high"] else "")


# Periods whose ends cut days (the store keeps whole days' sums: the parts of days are
# read from the lines), one within a day, and open ones.
CUT_PERIODS = [
    ("2026-01-20T05:30:00.000Z", "2026-02-10T13:00:00.000Z"),
    ("2026-02-03T05:30:00.000Z", "2026-02-03T13:00:00.000Z"),
    ("", "2026-01-05T07:15:00.000Z"),
    ("2026-03-25T23:59:59.999Z", ""),
]


@pytest.mark.parametrize("since,until", CUT_PERIODS)
def test_statistics_of_periods_that_cut_days_are_those_of_their_runs(store, truth, since, until):
    period = [i for i, run in enumerate(truth.runs) if since <= run["started"] and (not until or run["started"] < until)]
    bounds = [*(["--since", since] if since else []), *(["--until", until] if until else [])]
    got = figure(store, "stats", *bounds)
    assert len(got["rows"]) == len({(line["name"], line["occurrence"]) for line in truth.lines[0]})
    for r in got["rows"]:
        v = truth.values(period, r["name"], r["nth"])
        expected = {"count": len(v), "mean": np.mean(v), "min": v.min(), "max": v.max()}
        if len(v) > 1 and np.std(v) > 0:
            expected["sd"] = np.std(v, ddof=1)
        for key, value in expected.items():
            assert close(r[key], float(value), rel=1e-7), (r["name"], key, r[key], value)
    got = figure(store, "bias", FLEET.bias_line, *bounds)
    for r in got["rows"]:
        v = truth.values([i for i in period if truth.runs[i]["station"] == r["station"]], r["name"], r["nth"])
        assert r["count"] == len(v) and close(r["mean"], v.mean()), r["station"]


def test_a_histogram_spans_the_values_and_the_limits(store, truth):
    name = FLEET.shift_line
    v = truth.values(truth.in_period(), name)
    got = figure(store, "histogram", name, "--bins", "12", "--since", SINCE, "--until", UNTIL)
    low, high = got["facts"]["low"], got["facts"]["high"]
    edges = np.linspace(min(v.min(), low), max(v.max(), high), 13)
    counts, _ = np.histogram(v, bins=edges)
    assert [r["count"] for r in got["rows"]] == counts.tolist()
    assert [close(r["from"], e) for r, e in zip(got["rows"], edges)] == [True] * 12
    marks = [r["limit"] for r in got["rows"]]
    assert marks[int(np.searchsorted(edges, low, side="right")) - 1] == "low"
    assert "high" in marks[min(11, int(np.searchsorted(edges, high, side="right")) - 1)]


def rules_of(z):
    """Western Electric rules 1 to 4 of each point, each flagging the point that completes it."""
    flags = []
    for k, x in enumerate(z):
        rules = []
        last = lambda n: z[max(0, k - n + 1):k + 1]  # noqa: E731
        if abs(x) > 3:
            rules.append(1)
        if (x > 2 and sum(w > 2 for w in last(3)) >= 2) or (x < -2 and sum(w < -2 for w in last(3)) >= 2):
            rules.append(2)
        if (x > 1 and sum(w > 1 for w in last(5)) >= 4) or (x < -1 and sum(w < -1 for w in last(5)) >= 4):
            rules.append(3)
        if k >= 7 and (all(w > 0 for w in last(8)) or all(w < 0 for w in last(8))):
            rules.append(4)
        flags.append(",".join(map(str, rules)))
    return flags


def test_the_control_chart_and_its_rules_flag_the_shift_of_nine_runs(store, truth):
    period = truth.in_period()
    name = FLEET.shift_line
    v = truth.values(period, name)
    mr = np.abs(np.diff(v))
    sigma = mr.mean() / 1.128
    z = (v - v.mean()) / sigma
    got = figure(store, "chart", name, "--since", SINCE, "--until", UNTIL, status=1)
    facts = got["facts"]
    for key, value in (("centre", v.mean()), ("sigma", sigma), ("upper control limit", v.mean() + 3 * sigma),
                       ("lower control limit", v.mean() - 3 * sigma), ("moving range upper limit", 3.267 * mr.mean())):
        assert close(facts[key], value), key
    assert [r["run"] for r in got["rows"]] == [truth.runs[i]["id"] for i in period]
    assert [r["moving_range"] for r in got["rows"][1:]] == pytest.approx(mr.tolist(), rel=1e-12)
    assert got["rows"][0]["moving_range"] is None
    assert [r["rules"] for r in got["rows"]] == rules_of(z.tolist())
    shifted = {fleets.run_id(i) for i in FLEET.shifted_runs()}
    assert any("2" in r["rules"].split(",") for r in got["rows"] if r["run"] in shifted)


def test_a_drifting_unit_is_found_with_its_slope_and_crossing(store, truth):
    unit = [i for i, run in enumerate(truth.runs) if run["unit"] == FLEET.drift_unit]
    t = np.array([EPOCH_DAYS + FLEET.days_of(i) for i in unit])
    got = figure(store, "drift", "--unit", FLEET.drift_unit, status=1)
    drifting = set()
    for r in got["rows"]:
        v = truth.values(unit, r["name"], r["nth"])
        slope, intercept = np.polyfit(t, v, 1)
        residual = v - (slope * t + intercept)
        error = math.sqrt((residual ** 2).sum() / (len(v) - 2) / ((t - t.mean()) ** 2).sum()) if slope else 0
        assert close(r["slope_per_day"], slope, rel=1e-6), r["name"]
        if error and abs(slope / error) > 4:
            drifting.add(r["name"])
        limit = r["high"] if slope > 0 else r["low"]
        crossing = (limit - intercept) / slope if slope else None
        if crossing is not None:
            shown = datetime.datetime.fromisoformat(r["crossing"].replace("Z", "+00:00"))
            expected = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(days=crossing)
            assert abs((shown - expected).total_seconds()) < 1, r["name"]
    assert {r["name"] for r in got["rows"] if r["drifting"]} == drifting
    assert FLEET.drift_line in drifting

    one = figure(store, "drift", "--unit", FLEET.drift_unit, FLEET.drift_line, status=1)
    v = truth.values(unit, FLEET.drift_line)
    slope, intercept = np.polyfit(t, v, 1)
    sigma = fleets.sigma_of(0.495, 0.505, "v/v", FLEET.cp)
    assert abs(one["facts"]["slope per day"] - FLEET.drift_sigmas_per_day * sigma) < 4 * abs(
        one["facts"]["slope per day"] / one["facts"]["slope t"])
    assert close(one["facts"]["crossing days"], (one["facts"]["high"] - intercept) / slope, rel=1e-9)
    assert [r["value"] for r in one["rows"]] == v.tolist()
    assert [r["fitted"] for r in one["rows"]] == pytest.approx((slope * t + intercept).tolist(), rel=1e-9)


def test_a_biased_station_is_found_by_welchs_t(store, truth):
    period = truth.in_period()
    got = figure(store, "bias", "--since", SINCE, "--until", UNTIL, status=1)
    biased = set()
    for r in got["rows"]:
        at = [i for i in period if truth.runs[i]["station"] == r["station"]]
        others = [i for i in period if truth.runs[i]["station"] != r["station"]]
        a, b = truth.values(at, r["name"], r["nth"]), truth.values(others, r["name"], r["nth"])
        error = math.sqrt(a.var(ddof=1) / len(a) + b.var(ddof=1) / len(b))
        if error == 0:
            continue
        t = (a.mean() - b.mean()) / error
        assert close(r["t"], t, rel=1e-7), (r["name"], r["station"])
        assert close(r["mean"], a.mean()) and close(r["others_mean"], b.mean())
        if abs(t) > 4:
            biased.add((r["name"], r["station"]))
    assert {(r["name"], r["station"]) for r in got["rows"] if r["biased"]} == biased
    assert (FLEET.bias_line, FLEET.bias_station) in biased


@pytest.mark.skipif(not ON_SERVER, reason="not inside a throw-away PostgreSQL cluster (pg_virtualenv)")
def test_both_engines_give_the_same_figures(template, tmp_path):
    pytest.importorskip("psycopg2")
    schema = str(ROOT / "results" / "schema.sql")
    local = str(tmp_path / "fleet.sqlite")
    fleets.make_sqlite(str(template[1]), schema, local, FLEET)
    fleets.make_postgres(str(template[1]), schema, SERVER, build_program("benchresults", "benchresults"), FLEET)
    period = ["--since", SINCE, "--until", UNTIL]
    for arguments in (["yield", "--by", "shift"], ["retests"], ["pareto"], ["stats"], ["bias"],
                      ["histogram", FLEET.shift_line], ["chart", FLEET.shift_line],
                      ["drift", "--unit", FLEET.drift_unit], ["drift", "--unit", FLEET.drift_unit, FLEET.drift_line]):
        a, b = figure(local, *arguments, *period), figure(SERVER, *arguments, *period)
        assert a.keys() == b.keys() and len(a["rows"]) == len(b["rows"]), arguments
        for x, y in [(a["facts"], b["facts"])] + list(zip(a["rows"], b["rows"])):
            for key in x:
                if isinstance(x[key], float):
                    assert close(y[key], x[key], rel=1e-9), (arguments, key)
                else:
                    assert y[key] == x[key], (arguments, key)
        text = benchresults(local, *arguments, *period).stdout
        assert benchresults(SERVER, *arguments, *period).stdout.splitlines()[:3] == text.splitlines()[:3]


USAGE = [
    (["yield", "--by", "week"], "--by: week not in {day,shift,period}"),
    (["yield", "--by", "shift", "--shift-hours", "6,25"], "distinct hours 0 to 23"),
    (["yield", "--shift-hours", "6,6"], "distinct hours 0 to 23"),
    (["yield", "--since", "2026-1-1"], "use YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]]Z"),
    (["stats", "--format", "xml"], "--format: xml not in {text,json,csv}"),
    (["histogram"], "NAME is required"),
    (["histogram", "Linearity", "--bins", "0"], "--bins: Value 0 not in range 1 to 1000"),
    (["drift"], "--unit is required"),
    (["bias", "--threshold", "-1"], "--threshold"),
]


@pytest.mark.parametrize("arguments, says", USAGE)
def test_usage_errors_name_the_accepted_forms(template, arguments, says):
    done = benchresults(str(template[1]), *arguments, status=2)
    assert says in done.stderr


@pytest.mark.parametrize("arguments, says", [
    (["chart", "No Such Line"], "no basic run in the period has a value of result line No Such Line (nth 1)\n"),
    (["stats", "--station", "nowhere"], "no basic run of station nowhere in the period\n"),
    (["drift", "--unit", "SN-NONE"], "no basic run of unit SN-NONE in the period\n"),
])
def test_a_figure_of_nothing_says_so(template, arguments, says):
    done = benchresults(str(template[1]), *arguments, status=2)
    assert done.stdout == "" and done.stderr == "benchsource: benchresults: " + says
