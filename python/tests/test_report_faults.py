"""The report of what a new user must see: a dead meter as a station fault (not a failing
unit), a history of one day on a time axis in UTC, a failing gain in its plot, the output
ranges titled by range with linearity on an axis of its own, values in engineering units
and by how much a failing value is out."""
import re
from collections import Counter

import pytest

from session import diagnostics, make_report

# (name, benchsim options, benchtool input) of the recorded runs, in their order.
RUNS = (("healthy output", [], "8,10\n99\n"),
        ("dead meter output", ["--meter-fault", "nan"], "8,10\n99\n"),
        ("dead meter basic", ["--meter-fault", "nul"], "7\n99\n"),
        ("offset DAC gain", ["--fault", "offset-dac-gain"], "7\n99\n"))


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


def row_statuses(page):
    """(row class, result text) of each result line's row."""
    return re.findall(r'<tr class="(\w+)" id="line-\d+">(?:<td[^>]*>[^<]*</td>){7}<td class="status">([^<]*)</td>',
                      page)


@pytest.mark.parametrize("name, verdict, rows", [
    ("dead meter output", "(station fault: 1705 meter readings failed; 32 of 32 result lines have no reading, 0 failed)",
     {("noreading", "NO READING (station fault)"): 32}),
    # NUL bytes read as 0.0: values the lines judge, but the run still says its readings failed.
    ("dead meter basic", "(station fault: 844 meter readings failed; 0 of 53 result lines have no reading, 34 failed)",
     {("pass", "PASS"): 19, ("fail", "FAIL ✗"): 34}),
])
def test_a_dead_meter_is_a_station_fault_not_a_failing_unit(recorded, tmp_path, name, verdict, rows):
    store, runs = recorded
    page = make_report(tmp_path, "--store", str(store), "--run", runs[name].id)
    assert f'<span class="verdict incomplete">INCOMPLETE</span> {verdict}' in page
    assert 'class="verdict fail"' not in page
    assert Counter(row_statuses(page)) == rows


def test_the_history_counts_a_station_fault_neither_way(recorded, tmp_path):
    store, runs = recorded
    page = make_report(tmp_path, "--store", str(store), "--unit", "SN-0042")
    assert "<p>4 runs, 1 passed, 2 incomplete (station fault), from " in page
    rows = re.findall(r'<tr class="(\w+)"><td>[^<]*</td><td>([^<]*)</td><td>[^<]*</td><td>([^<]*)</td>', page)
    assert rows == [("pass", runs["healthy output"].id, "PASS"),
                    ("incomplete", runs["dead meter output"].id, "INCOMPLETE"),
                    ("incomplete", runs["dead meter basic"].id, "INCOMPLETE"),
                    ("fail", runs["offset DAC gain"].id, "FAIL")]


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
    passes = plots.yield_figure(history)
    assert [text.get_fontsize() for text in passes.axes[0].texts] == [8]
    assert [text.get_text() for text in passes.axes[0].texts] == ["1/2 (2 incomplete)"] or day.hour == 23
