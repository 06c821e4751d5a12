"""The benchsim fixture: a fresh simulated bench per test, options by marker or parameter."""
import os

import pytest

import benchsource
from benchsource.sim import Simulator


@pytest.mark.parametrize("benchsim, expected", [
    ({}, benchsource.BNCH_SRC_ERR_NONE),
    ({"faults": ["silent"]}, benchsource.BNCH_SRC_ERR_INIT_FAILED),
], indirect=["benchsim"])
def test_a_silent_board_fails_to_open(benchsim, library, expected):
    assert library.init(0) == expected
    library.close()


@pytest.mark.benchsim(boards=2, ids=[4, 9])
def test_marker_sets_the_board_ids(benchsim, library):
    assert library.init(0) == benchsource.BNCH_SRC_ERR_INIT_FAILED
    assert library.init(9) == benchsource.BNCH_SRC_ERR_NONE
    assert library.close() == benchsource.BNCH_SRC_ERR_NONE


def test_settings_are_exported_and_restored(request):
    program = request.config.getoption("--benchsim")
    before = os.environ.get("BENCHSOURCE_VIRTUAL_BOARDS")
    with Simulator(program=program) as simulator:
        assert os.environ["BENCHSOURCE_VIRTUAL_BOARDS"] == simulator.settings["BENCHSOURCE_VIRTUAL_BOARDS"]
        assert os.path.isdir(simulator.settings["BENCHSOURCE_VIRTUAL_BOARDS"])
    assert os.environ.get("BENCHSOURCE_VIRTUAL_BOARDS") == before


def test_a_bad_fault_reports_what_benchsim_said(request):
    with pytest.raises(benchsource.sim.SimulatorError, match="unknown fault 'no-such-fault'"):
        Simulator(faults=["no-such-fault"], program=request.config.getoption("--benchsim")).start()
