"""benchsource.Meter against the simulated meter on each of its buses, through the
bench_meter_* functions of the voltmeter library (the driver benchtool uses)."""
import math
import os
import subprocess
import sys

import pytest

import benchsource
from benchsource import Meter, MeterError, MeterResult

VOLTS = 1.2345


def bus(name):
    return {"meter_bus": name, "meter_voltage": VOLTS}


@pytest.mark.parametrize("benchsim, scheme, model, identification", [
    (bus("gpib"), "gpib://", "default", "BENCHSIM-DMM"),
    (bus("gpib"), "gpib://", "auto", "BENCHSIM,DMM,0,1.0"),
    (bus("tcp"), "tcpip://127.0.0.1:", "scpi", "BENCHSIM,DMM,0,1.0"),
    (bus("tcp"), "tcpip://127.0.0.1:", None, "BENCHSIM-DMM"),
    (bus("pty"), "usbtmc:///", "scpi", "BENCHSIM,DMM,0,1.0"),
    (bus("pty"), "usbtmc:///", "auto", "BENCHSIM,DMM,0,1.0"),
], indirect=["benchsim"], ids=["gpib-default", "gpib-auto", "tcp-scpi", "tcp-default", "pty-scpi", "pty-auto"])
def test_a_reading_on_each_bus(benchsim, scheme, model, identification, capsys):
    assert benchsim.meter_url.startswith(scheme)
    with benchsim.meter(model=model) as meter:
        assert meter.identification == identification
        meter.configure(range=10.0, nplc=10)
        readings = [meter.read() for _ in range(3)]
    assert readings == pytest.approx([VOLTS] * 3, abs=1e-4)
    # (A connection an earlier test in this process left to the driver is taken off-line first.)
    printed = capsys.readouterr().out.removeprefix("Taking DMM off-line\n")
    assert printed == f"DMM INIT\nDMM opens as device 1\nDMM ID: <{identification}>\nTaking DMM off-line\n"


@pytest.mark.parametrize("url", [
    "foo://meter", "tcpip://", "tcpip://[::1", "tcpip://host:0", "tcpip://host:65536", "tcpip://host:x",
    "usbtmc://dev/usbtmc0", "gpib://0/22", "GPIB://",
])
def test_a_url_no_transport_takes_raises_before_anything_is_opened(url):
    with pytest.raises(MeterError) as raised:
        Meter(url)
    error = raised.value
    assert (error.function, error.code, error.name) == ("bench_meter_open", 1, "BENCH_METER_ERR_BAD_URL")
    assert error.message == (f"Meter URL not valid: '{url}' "
                             "(gpib://, tcpip://HOST[:PORT], usbtmc:///dev/usbtmcN)")
    assert str(error) == f"bench_meter_open: BENCH_METER_ERR_BAD_URL (1): {error.message}"


def test_an_unknown_model_raises_naming_the_models(benchsim):
    with pytest.raises(MeterError) as raised:
        benchsim.meter(model="nonesuch")
    assert raised.value.code == MeterResult.BENCH_METER_ERR_UNKNOWN_MODEL
    assert raised.value.message == "Unknown meter model 'nonesuch' (default, scpi or auto)"
    with benchsim.meter() as meter:  # nothing was left open
        assert meter.is_open


@pytest.mark.parametrize("benchsim, url, name, printed", [
    ({}, "tcpip://127.0.0.1:1", "BENCH_METER_ERR_NOT_REACHED",
     "Unable to open device\nmeter tcpip://127.0.0.1:1: connection refused"),
    ({}, "usbtmc:///nonexistent/usbtmc0", "BENCH_METER_ERR_NOT_REACHED",
     "Unable to open device\nmeter usbtmc:///nonexistent/usbtmc0: no such device"),
    ({"meter_fault": "absent"}, "gpib://", "BENCH_METER_ERR_NO_ANSWER",
     "DMM opens as device 1\nError : Unable to clear device\nibsta = 0x8100 iberr = 2 (ENOL)\n"
     "Cleanup: Taking device off-line"),
], indirect=["benchsim"], ids=["tcp-refused", "usbtmc-missing", "gpib-absent"])
def test_an_unreachable_meter_raises_with_its_url_and_reason(benchsim, url, name, printed):
    with pytest.raises(MeterError) as raised:
        Meter(url)
    error = raised.value
    assert (error.name, error.message) == (name, "DMM INIT\n" + printed)
    assert str(error) == f"bench_meter_open: {name} ({error.code}): DMM INIT\n{printed}"


@pytest.mark.benchsim(meter_bus="tcp")
def test_closing_twice_and_the_context_manager(benchsim):
    meter = benchsim.meter(echo=False)
    assert meter.close() == MeterResult.BENCH_METER_OK
    assert meter.close() == MeterResult.BENCH_METER_OK  # a second close does nothing
    assert not meter.is_open
    with pytest.raises(MeterError) as raised:
        meter.read()
    assert (raised.value.name, raised.value.message) == ("BENCH_METER_ERR_BAD_HANDLE", "Meter handle 0 is not open")

    with pytest.raises(ZeroDivisionError):  # the block's own exception comes through
        with benchsim.meter(echo=False) as meter:
            1 / 0
    assert not meter.is_open
    meter.close()
    with benchsim.meter(echo=False) as again:  # the one meter of the process is free again
        assert again.read() == pytest.approx(0.0, abs=0.1)


@pytest.mark.benchsim(meter_bus="tcp")
def test_one_meter_at_a_time(benchsim):
    with benchsim.meter(echo=False) as first:
        with pytest.raises(MeterError) as raised:
            benchsim.meter(echo=False)
        assert raised.value.name == "BENCH_METER_ERR_IN_USE"
        assert first.read() == pytest.approx(0.0, abs=0.1)


@pytest.mark.parametrize("benchsim, value", [
    ({"meter_bus": "tcp", "meter_fault": "nan"}, math.nan),
    ({"meter_bus": "pty", "meter_fault": "inf"}, math.inf),
    ({"meter_bus": "gpib", "meter_fault": "nul"}, 0.0),
], indirect=["benchsim"], ids=["tcp-nan", "pty-inf", "gpib-nul"])
def test_a_failed_reading_raises_or_with_check_off_keeps_its_code(benchsim, value):
    with benchsim.meter(echo=False) as meter:
        with pytest.raises(MeterError) as raised:
            meter.read()
        assert raised.value.name == "BENCH_METER_ERR_NO_READING"
        assert raised.value.message.endswith("No reading from the meter")
        meter.check = False
        got = meter.read()
        assert meter.last_code == MeterResult.BENCH_METER_ERR_NO_READING
        assert math.isnan(got) if math.isnan(value) else got == value, got


def test_with_check_off_a_failed_open_keeps_its_code():
    meter = Meter("tcpip://127.0.0.1:1", check=False, echo=False)
    assert (meter.is_open, meter.last_code) == (False, MeterResult.BENCH_METER_ERR_NOT_REACHED)
    assert "connection refused" in meter.last_message
    assert meter.read() == 0.0 and meter.last_code == MeterResult.BENCH_METER_ERR_BAD_HANDLE
    assert meter.close() == MeterResult.BENCH_METER_OK
    assert benchsource.BENCH_METER_ERR_NOT_REACHED == 3  # the header's names, as C sees them


def test_the_meter_library_is_loaded_by_its_own_name_and_setting():
    # In a fresh process: here the loader would find the library already loaded by name.
    environment = dict(os.environ, BENCHSOURCE_METER_LIBRARY="/nonexistent/libbenchsource-meter.so.1",
                       LD_LIBRARY_PATH="")
    run = subprocess.run([sys.executable, "-c", "import benchsource; benchsource.Meter()"], env=environment,
                         capture_output=True, text=True)
    assert run.returncode != 0
    package = os.path.dirname(benchsource.__file__)
    assert ("OSError: cannot load the bench voltmeter library (set BENCHSOURCE_METER_LIBRARY); tried: "
            "/nonexistent/libbenchsource-meter.so.1 (no such file); "
            f"{package}/libbenchsource-meter.so.1 (no such file); ") in run.stderr
    assert ("; libbenchsource-meter.so.1 (libbenchsource-meter.so.1: cannot open shared object file"
            in run.stderr)


def test_the_bench_source_library_has_no_meter_functions():
    path = benchsource.load_library()._name  # libbenchsource, wherever Library finds it
    with pytest.raises(OSError) as raised:
        Meter(path=path)
    assert str(raised.value) == f"{path} has no bench_meter_api_version: not the bench voltmeter library"
