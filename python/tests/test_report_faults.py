"""The report of what a new user must see: a dead meter as a station fault (not a failing
unit), a history of one day on a time axis in UTC, a failing gain in its plot, the output
ranges titled by range with linearity on an axis of its own, values in engineering units
and by how much a failing value is out."""
import html
import re
from collections import Counter

import pytest

from session import diagnostics, make_report, pdf_text

# (name, benchsim options, benchtool input) of the recorded runs, in their order.
RUNS = (("healthy output", [], "8,10\n99\n"),
        ("dead meter output", ["--meter-fault", "nan"], "8,10\n99\n"),
        ("dead meter basic", ["--meter-fault", "nul"], "7\n99\n"),
        ("offset DAC gain", ["--fault", "offset-dac-gain"], "7\n99\n"),
        ("minor gain", ["--fault", "minor-gain"], "7\n99\n"))


@pytest.fixture(scope="module")
def recorded(request, tmp_path_factory):
    """The store and the runs (by name) of RUNS, recorded one after the other."""
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("report_faults")
    for _, options, commands in RUNS:
        diagnostics(benchsim, folder, commands, options)
    store = folder / "data" / "results.sqlite"
    from benchsource.results import Store
    with Store(store) as opened:
        runs = opened.runs(lines=True)
    return store, {name: run for (name, *_), run in zip(RUNS, runs)}


@pytest.fixture(scope="module")
def absent_meter(request, tmp_path_factory):
    """The store and the basic run of a station whose meter never answers."""
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("report_absent_meter")
    diagnostics(benchsim, folder, "7\n99\n", ["--meter-fault", "absent"])
    store = folder / "data" / "results.sqlite"
    from benchsource.results import Store
    with Store(store) as opened:
        (run,) = opened.runs(lines=True)
    return store, run


def row_statuses(page):
    """(row class, result text) of each result line's row."""
    return re.findall(r'<tr class="(\w+)" id="line-\d+">(?:<td[^>]*>[^<]*</td>){7}<td class="status">([^<]*)</td>',
                      page)


# A failed reading reads as 0 V: in a run whose readings failed, the lines that failed on
# such values have no reading to judge the unit by, and nothing on the page says FAIL.
NO_READING_BASIC = ("(station fault: 844 meter readings failed; 34 of 53 result lines have no reading, 0 failed)",
                    {("pass", "PASS"): 19, ("noreading", "NO READING (station fault)"): 34})


@pytest.mark.parametrize("name, verdict, rows", [
    ("dead meter output",
     "(station fault: 1705 meter readings failed; 32 of 32 result lines have no reading, 0 failed)",
     {("noreading", "NO READING (station fault)"): 32}),
    ("dead meter basic", *NO_READING_BASIC),
    ("absent meter basic", *NO_READING_BASIC),
])
def test_a_dead_meter_is_a_station_fault_not_a_failing_unit(request, tmp_path, name, verdict, rows):
    if name == "absent meter basic":
        store, run = request.getfixturevalue("absent_meter")
    else:
        store, runs = request.getfixturevalue("recorded")
        run = runs[name]
    page = make_report(tmp_path, "--store", str(store), "--run", run.id)
    assert f'<span class="verdict incomplete">INCOMPLETE</span> {verdict}' in page
    assert 'class="verdict fail"' not in page and "FAIL" not in page  # the plots' texts among the rest
    assert Counter(row_statuses(page)) == rows
    # The rows without a reading claim no margin and draw no bar.
    assert re.findall(r'<tr class="noreading" id="line-\d+">(?:<td[^>]*>[^<]*</td>){8}(<td class="num">[^<]*</td>'
                      r'<td>.*?</td>)</tr>', page) == ['<td class="num"></td><td><span>no reading</span></td>'] * \
        rows[("noreading", "NO READING (station fault)")]
    printed = pdf_text(tmp_path / "report.pdf")
    assert "INCOMPLETE" in printed and "NO READING (station fault)" in printed and "FAIL" not in printed


def test_the_history_counts_a_station_fault_neither_way(recorded, tmp_path):
    store, runs = recorded
    page = make_report(tmp_path, "--store", str(store), "--unit", "SN-0042")
    assert "<p>5 runs, 1 passed, 2 incomplete (station fault), from " in page
    assert "with its limits (dashed); the runs with a station fault are left out.</p>" in page
    rows = re.findall(r'<tr class="(\w+)"><td>[^<]*</td><td>([^<]*)</td><td>[^<]*</td><td>([^<]*)</td>', page)
    assert rows == [("pass", runs["healthy output"].id, "PASS"),
                    ("incomplete", runs["dead meter output"].id, "INCOMPLETE"),
                    ("incomplete", runs["dead meter basic"].id, "INCOMPLETE"),
                    ("fail", runs["offset DAC gain"].id, "FAIL"), ("fail", runs["minor gain"].id, "FAIL")]


def drawn(figure):
    """The figure laid out and drawn as the page's SVG is; its renderer."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    FigureCanvasAgg(figure).draw()
    return figure.canvas.get_renderer()


def test_a_history_of_one_day_has_times_in_utc_and_titles_clear_of_their_panels(recorded, tmp_path):
    import datetime

    from matplotlib import dates

    from benchsource import plots
    store, runs = recorded
    history = list(runs.values())
    day = history[0].started_at.astimezone(datetime.timezone.utc)
    for group, figure in plots.drift_figures(history):
        renderer = drawn(figure)
        bottom = figure.axes[-1]
        ticks = [(dates.num2date(place, tz=datetime.timezone.utc), label.get_text())
                 for place, label in zip(bottom.get_xticks(), bottom.get_xticklabels())
                 if bottom.get_xlim()[0] <= place <= bottom.get_xlim()[1]]
        assert len(ticks) >= 3, group
        for when, label in ticks:  # whole minutes, written as the UTC clock reads them (a new day as its date)
            assert (when.second, when.microsecond) == (0, 0) and label in (when.strftime("%H:%M"),
                                                                           when.strftime("%b-%d")), (group, ticks)
        assert bottom.xaxis.get_offset_text().get_text() == day.strftime("%Y-%b-%d"), group
        title = figure._suptitle.get_window_extent(renderer)
        assert title.y0 >= figure.axes[0].get_tightbbox(renderer).y1, group  # the group's title above its panel
        assert all(label.get_fontsize() >= 8 for axes in figure.axes for label in axes.get_yticklabels())
        # The values of the runs whose meter was dead are not the unit's: they are left out.
        shown = {round(x, 9) for axes in figure.axes for drawn_line in axes.get_lines()
                 if drawn_line.get_marker() not in ("None", None, "") for x in drawn_line.get_xdata()}
        dead = {round(dates.date2num(run.started_at), 9) for run in history if run.verdict == "incomplete"}
        assert shown and shown.isdisjoint(dead), group
    passes = plots.yield_figure(history)
    assert [text.get_fontsize() for text in passes.axes[0].texts] == [8]
    assert [text.get_text() for text in passes.axes[0].texts] == ["1/3 (2 incomplete)"] or day.hour == 23


def svg_texts(page, element_id):
    """The texts of the figure with this id, as its SVG draws them (one a <text>)."""
    figure = re.search(f'<figure id="{element_id}">(.*?)</figure>', page, re.S).group(1)
    return [html.unescape(text) for text in re.findall(r"<text[^>]*>([^<]*)</text>", figure)]


def line_named(run, name):
    return next(line for line in run.lines if line.name == name)


@pytest.mark.parametrize("run, name, limit, beyond", [
    ("offset DAC gain", "Offset DAC POS Gain", "low", lambda line: line.low - line.value),
    ("minor gain", "Minor DAC 10V Gain", "high", lambda line: line.value - line.high),
])
def test_a_failing_gain_shows_in_its_plot_and_by_how_much_it_is_out(recorded, tmp_path, run, name, limit, beyond):
    store, runs = recorded
    line = line_named(runs[run], name)
    page = make_report(tmp_path, "--store", str(store), "--run", runs[run].id)
    out = f"{limit}".join(("above its " if limit == "high" else "below its ", " limit by "))
    by = f"{round(beyond(line)):,}".replace(",", "\u00a0") if beyond(line) >= 10000 else f"{beyond(line):.5g}"
    # The table says it,
    row = re.search(f'<tr class="fail" id="line-{line.position}">(.*?)</tr>', page).group(1)
    assert f'<td class="num">{out}{by}\u00a0LSB/V</td>' in row
    # and so does the plot of its sweep: the gain, its limits, marked failing.
    value, low, high = re.search(r'<td class="num">([^<]*)</td>' * 3 + "<td>LSB/V</td>", row).groups()
    shown = svg_texts(page, f"sweep-{line.sweep}")
    assert f"Gain: {value} LSB/V" in shown and f"limits {low} to {high} LSB/V" in shown, shown
    assert f"FAIL: {out.replace(' limit by ', ' limit')}" in shown and f"by {by}\u00a0LSB/V" in shown, shown


def test_output_plots_are_titled_by_range_with_linearity_on_its_own_axis(recorded, tmp_path):
    from benchsource import plots
    store, runs = recorded
    from benchsource.results import Store
    with Store(store) as opened:
        run = opened.run(runs["healthy output"].id)
    page = make_report(tmp_path, "--store", str(store), "--run", run.id)
    titles = []
    for index, sweep in enumerate(run.sweeps):
        figure = plots.sweep_figure(sweep, [line for line in run.lines if line.sweep == index])
        if figure is None:
            continue
        accuracy, linearity = figure.axes
        titles.append(accuracy.get_title())
        assert titles[-1] in svg_texts(page, f"sweep-{index}")
        assert accuracy.get_ylabel().startswith("accuracy (") and linearity.get_ylabel().startswith("linearity (")
        # Each axis is scaled to its own limits (in volts, whatever its unit).
        for axes, judged in ((accuracy, "Accuracy"), (linearity, "Linearity")):
            size = {"(V)": 1.0, "(mV)": 1e-3, "(µV)": 1e-6}[axes.get_ylabel().split(" ")[-1]]
            limit = max(line.high for line in run.lines if line.sweep == index and line.name.endswith(judged))
            assert limit <= axes.get_ylim()[1] * size < 1.5 * limit, (axes.get_ylabel(), limit)
    assert titles == ["Offset Voltage", "10V SE", "5V SE", "2.5V SE", "20V DIFF", "10V DIFF", "5V DIFF", "2.5V DIFF"]
    assert "data/test_output" not in "".join(text for index in range(8) for text in svg_texts(page, f"sweep-{index}"))


def test_the_tables_write_values_in_engineering_units(recorded, tmp_path):
    store, runs = recorded
    run = runs["healthy output"]
    page = make_report(tmp_path, "--store", str(store), "--run", run.id)
    cells = re.findall(r'<tr class="pass" id="line-(\d+)">(?:<td[^>]*>[^<]*</td>){3}<td class="num">([^<]*)</td>'
                       r'<td class="num">([^<]*)</td><td class="num">([^<]*)</td><td>([^<]*)</td>', page)
    assert len(cells) == 32
    for position, value, low, high, unit in cells:
        line = run.lines[int(position) - 1]
        assert unit in ("µV", "mV")
        size = {"µV": 1e-6, "mV": 1e-3}[unit]
        for text, number in ((value, line.value), (low, line.low), (high, line.high)):
            assert re.fullmatch(r"-?\d{1,3}\.\d+|-?0\.0*\d+", text), text  # no exponent, in [1, 1000) of its unit
            digits = len(text.lstrip("-0.").replace(".", ""))
            assert digits == 5 and abs(float(text) * size - number) <= 5e-5 * abs(number), (text, number)
        assert max(abs(float(text)) for text in (value, low, high)) >= 1
