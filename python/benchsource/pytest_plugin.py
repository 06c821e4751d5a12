"""pytest plugin: a benchsim fixture giving each test a fresh simulated bench.

Its options come from a marker, @pytest.mark.benchsim(faults=["silent"]), or from
indirect parametrization, @pytest.mark.parametrize("benchsim", [{...}], indirect=True);
the parameter wins over the marker. --benchsim=PATH names the program."""
import pytest

from .sim import Simulator


def pytest_addoption(parser):
    parser.addoption("--benchsim", default=None, metavar="PATH",
                     help="the benchsim program for the benchsim fixture (default: benchsim on PATH)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "benchsim(boards=, ids=, faults=, meter_voltage=, meter_fault=, options=): "
        "the simulated bench of the benchsim fixture")


@pytest.fixture
def benchsim(request):
    """A running Simulator whose settings are in os.environ for the test."""
    options = {}
    marker = request.node.get_closest_marker("benchsim")
    if marker is not None:
        options.update(marker.kwargs)
    options.update(getattr(request, "param", None) or {})
    options.setdefault("program", request.config.getoption("--benchsim"))
    with Simulator(**options) as simulator:
        yield simulator
