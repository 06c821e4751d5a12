"""pytest plugin: a benchsim fixture giving each test a fresh simulated bench.

Its options come from a marker, @pytest.mark.benchsim(faults=["silent"]), or from
indirect parametrization, @pytest.mark.parametrize("benchsim", [{...}], indirect=True);
the parameter wins over the marker. --benchsim=PATH names the program."""
from __future__ import annotations

from typing import Any, Dict, Iterator

import pytest

from .sim import Simulator


def pytest_addoption(parser: pytest.Parser) -> None:
    """--benchsim=PATH."""
    parser.addoption("--benchsim", default=None, metavar="PATH",
                     help="the benchsim program for the benchsim fixture (default: benchsim on PATH)")


def pytest_configure(config: pytest.Config) -> None:
    """Registers the benchsim marker."""
    config.addinivalue_line(
        "markers", "benchsim(boards=, ids=, faults=, meter_voltage=, meter_fault=, meter_bus=, options=): "
        "the simulated bench of the benchsim fixture")


@pytest.fixture
def benchsim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """A running Simulator whose settings are in os.environ for the test; benchsim.meter()
    opens a benchsource.Meter on its meter, on the bus that meter_bus= chose."""
    options: Dict[str, Any] = {}
    marker = request.node.get_closest_marker("benchsim")
    if marker is not None:
        options.update(marker.kwargs)
    options.update(getattr(request, "param", None) or {})
    options.setdefault("program", request.config.getoption("--benchsim"))
    with Simulator(**options) as simulator:
        yield simulator
