"""A long history's page, from the store's sums per day, is the page drawn from every line."""
import sqlite3

import pytest

from long_history import FILTERS, pages, plant
from session import diagnostics


@pytest.fixture(scope="module")
def store(request, tmp_path_factory):
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("history")
    diagnostics(benchsim, folder, "7\n8,10\n99\n")
    path = folder / "data" / "results.sqlite"
    with sqlite3.connect(path) as connection:
        plant(connection, "?", "SN-0042", None)  # SQLite keeps a NaN as NULL
    return path


@pytest.mark.parametrize("filters", FILTERS, ids=lambda filters: ",".join(filters))
def test_a_long_history_summed_per_day_is_drawn_as_from_every_line(store, filters, tmp_path):
    page, drawn = pages(store, filters, tmp_path)
    assert page == drawn
    assert "per day: lowest to highest, and mean" in page and "fill: #d62728" in page
