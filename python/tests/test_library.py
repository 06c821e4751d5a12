"""The binding against the simulated bench: every function, the error names, exceptions,
the library's text in order with Python's, and the context manager."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import benchsource
from benchsource import BenchSourceError, Error, Library
from benchsource.header import find_header, read_enums
from benchsource.sim import Simulator


def test_enums_have_the_values_the_c_compiler_gives(tmp_path):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler")
    enums = read_enums()
    names = [name for members in enums.values() for name in members]
    program = tmp_path / "values.c"
    program.write_text('#include <stdio.h>\n#include "bench_source.h"\nint main(void) {\n'
                       + "".join(f'  printf("%s=%d\\n", "{n}", (int){n});\n' for n in names) + "  return 0;\n}\n")
    plain = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}  # not sanitized
    subprocess.run([compiler, "-I", str(find_header().parent), "-o", str(tmp_path / "values"), str(program)],
                   check=True, env=plain)
    output = subprocess.run([str(tmp_path / "values")], check=True, capture_output=True, text=True,
                            env=plain).stdout
    assert output == "".join(f"{n}={v}\n" for members in enums.values() for n, v in members.items())
    assert set(enums) == {"OUTPUT_RANGE_ENUM", "KVS_HW_CONFIG", "CAL_TYPE_ENUM", "BNCH_SRC_ERROR"}
    assert {e.name: e.value for e in Error} == enums["BNCH_SRC_ERROR"]
    assert benchsource.BNCH_SRC_ERR_BAD_VOUT_RANGE == enums["BNCH_SRC_ERROR"]["BNCH_SRC_ERR_BAD_VOUT_RANGE"]


def test_every_function_with_its_text_in_order(benchsim, library, capfd):
    def show(call, result):
        print(f"{call} = {result!r}")

    show("init(16)", library.init(16))
    show("init(0)", library.init(0))
    show("configure", library.configure(benchsource.KVS_HW_CONNECT_OUTPUT))
    show("configure(10)", library.configure(10))
    show("offset(1.0)", library.output_offset_voltage(1.0))
    show("output(SE_10V, 10.0)", library.output_voltage(benchsource.OUTPUT_SE_10V, 10.0))
    show("output(DIFF_20V, 10.0)", library.output_voltage(benchsource.OUTPUT_DIFF_20V, 10.0))
    show("step", library.voltage_step(-2.0, 2.0, 5, 3, True))
    show("calibration(INT)", library.calibration(benchsource.CAL_INT))
    show("user_gp_bits", library.user_gp_bits(0, 7))
    show("close", library.close())
    show("close", library.close())
    out, _ = capfd.readouterr()
    assert out == textwrap.dedent("""\
        BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15
        init(16) = <Error.BNCH_SRC_ERR_INVALID_ID_REQUEST: 1>
        init(0) = <Error.BNCH_SRC_ERR_NONE: 0>
        configure = <Error.BNCH_SRC_ERR_NONE: 0>
        configure(10) = <Error.BNCH_SRC_ERR_INVALID_CONFIG: 5>
        offset(1.0) = <Error.BNCH_SRC_ERR_NONE: 0>
        BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE - Output + offset voltage over range
        output(SE_10V, 10.0) = <Error.BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE: 8>
        output(DIFF_20V, 10.0) = <Error.BNCH_SRC_ERR_NONE: 0>
        step = <Error.BNCH_SRC_ERR_NONE: 0>
        DMM INIT
        DMM opens as device 1
        DMM ID: <BENCHSIM-DMM>
        calibration(INT) = <Error.BNCH_SRC_ERR_NONE: 0>
        user_gp_bits = None
        close = <Error.BNCH_SRC_ERR_NONE: 0>
        BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing
        close = <Error.BNCH_SRC_ERR_INVALID_WRITE_HANDLE: 4>
        """)


def test_text_reaches_python_capture_too(benchsim, library, capsys):
    library.init(-1)
    assert capsys.readouterr().out == "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n"
    assert library.last_message == "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n"


@pytest.mark.parametrize("call, code, message", [
    (lambda lib: lib.init(16), 1, "ID not between 0 and 15"),
    (lambda lib: lib.output_voltage(7, 0.0), 11, "Invalid voltage range"),
    (lambda lib: lib.output_offset_voltage(11.0), 8, "Output + offset voltage over range"),
    (lambda lib: (lib.output_voltage(benchsource.OUTPUT_DIFF_10V, -10.5), lib.output_offset_voltage(11.0)), 7,
     "Offset voltage over range"),
    (lambda lib: lib.voltage_step(-2.0, 22.0, 5, 3, True), 10, "Vstep stop voltage over range"),
])
@pytest.mark.parametrize("options", [{}, {"check": True}], ids=["by-default", "check"])
def test_check_raises_with_code_name_and_message(benchsim, options, call, code, message):
    with Library(echo=False, **options) as library:
        with pytest.raises(BenchSourceError) as raised:
            call(library)
    error = raised.value
    assert (error.code, error.name) == (code, Error(code).name)
    assert error.message == f"{Error(code).name} - {message}"
    assert str(error).endswith(f"{error.name} ({code}): {error.message}")


def test_context_manager_closes_when_the_block_raises(benchsim, capfd):
    library = Library(check=False)
    with pytest.raises(RuntimeError):
        with library:
            print("inside")
            raise RuntimeError("the test script failed")
    print("after:", library.close().name)
    assert capfd.readouterr().out == ("inside\n"
                                      "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n"
                                      "after: BNCH_SRC_ERR_INVALID_WRITE_HANDLE\n")


# By default a failing close on leaving the block raises, unless the block itself raised:
# its exception is the one that comes out. A failing open raises on entry.
@pytest.mark.parametrize("block, raised, text", [
    (lambda bench: bench.close(), BenchSourceError, "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n"),
    (lambda bench: (bench.close(), bench.output_voltage(7, 0.0)), BenchSourceError,
     "BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range\n"
     "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n"),
    (lambda bench: (bench.close(), int("x")), ValueError,
     "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n"),
])
def test_by_default_the_context_manager_raises_what_failed_first(benchsim, capfd, block, raised, text):
    with pytest.raises(raised) as caught:
        with Library() as bench:
            block(bench)
    if raised is BenchSourceError:
        assert caught.value.message == text.splitlines()[0]
    assert capfd.readouterr().out == text


def test_by_default_a_failing_open_raises_on_entry(benchsim, capfd):
    with pytest.raises(BenchSourceError) as caught:
        with Library(instrument_id=16):
            print("not reached")
    assert (caught.value.function, caught.value.name) == ("bench_src_init", "BNCH_SRC_ERR_INVALID_ID_REQUEST")
    assert capfd.readouterr().out == "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n"


# C's standard output is the process's again after each call: C's own printf and
# Python's print reach the process's standard output, after the call's text.
C_AFTER_THE_CALL = textwrap.dedent("""\
    import ctypes
    import benchsource

    library = benchsource.Library(check=False)
    library.init(16)
    libc = ctypes.CDLL(None)
    libc.printf(b"printf after the call\\n")
    libc.fflush(None)
    print("print after the call")
    """)


def test_c_standard_output_is_the_process_s_after_a_call(benchsim):
    run = subprocess.run([sys.executable, "-c", C_AFTER_THE_CALL], capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == ("BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n"
                          "printf after the call\n"
                          "print after the call\n")


def test_a_missing_library_names_every_path_tried():
    # In a fresh process: here the loader would find the library already loaded by name.
    environment = dict(os.environ, BENCHSOURCE_LIBRARY="/nonexistent/libbenchsource.so.1", LD_LIBRARY_PATH="")
    run = subprocess.run([sys.executable, "-c", "import benchsource; benchsource.Library()"], env=environment,
                         capture_output=True, text=True)
    assert run.returncode != 0
    package = os.path.dirname(benchsource.__file__)
    assert ("OSError: cannot load the bench source library (set BENCHSOURCE_LIBRARY); tried: "
            "/nonexistent/libbenchsource.so.1 (no such file); "
            f"{package}/libbenchsource.so.1 (no such file); ") in run.stderr
    assert "; libbenchsource.so.1 (libbenchsource.so.1: cannot open shared object file" in run.stderr


# Two threads, each with its own Library, in a process of their own whose standard output
# is a pipe: every call's text comes out whole and in each thread's order, and what the
# process prints afterwards still reaches its standard output.
THREADED_CALLS = textwrap.dedent("""\
    import threading
    import benchsource

    first, second = benchsource.Library(check=False), benchsource.Library(check=False)
    print("opened:", first.init(0).name, flush=True)

    def calls_of_first():
        for _ in range(50):
            first.init(16)
            first.output_voltage(benchsource.OUTPUT_SE_10V, 1.0)
            first.output_voltage(7, 0.0)

    def calls_of_second():
        for _ in range(50):
            second.output_voltage(benchsource.OUTPUT_SE_10V, 11.0)
            second.user_gp_bits(1, 0)
            second.calibration(benchsource.CAL_EXT)

    threads = [threading.Thread(target=calls_of_first), threading.Thread(target=calls_of_second)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("after the threads")
    """)


def test_two_threads_with_two_libraries_keep_standard_output(benchsim):
    run = subprocess.run([sys.executable, "-c", THREADED_CALLS], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert (lines[0], lines[-1]) == ("opened: BNCH_SRC_ERR_NONE", "after the threads")
    first = ["BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15",
             "BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range"]
    second = ["BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE - Output voltage over range",
              "BNCH_SRC_ERR_INVALID_CAL_RQST - Bad arg or ext cal not available"]
    calls = lines[1:-1]
    assert [line for line in calls if line not in first + second] == []
    assert [line for line in calls if line in first] == first * 50
    assert [line for line in calls if line in second] == second * 50


# An integer that its C parameter cannot hold raises before the call: nothing is printed
# and nothing reaches the board (ctypes would have cut 2**40 to instrument ID 0 and
# opened it).
@pytest.mark.parametrize("call, message", [
    (lambda lib: lib.init(2**40), "bench_src_init: instrument_id 1099511627776 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.init(-2**31 - 1), "bench_src_init: instrument_id -2147483649 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.configure(2**31), "bench_src_configure: config 2147483648 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.output_voltage(2**32, 0.0),
     "bench_src_output_voltage: output_range 4294967296 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.voltage_step(-2.0, 2.0, 2**31, 3, True),
     "bench_src_voltage_step: num_step 2147483648 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.voltage_step(-2.0, 2.0, 5, -2**63, True),
     "bench_src_voltage_step: cycles -9223372036854775808 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.calibration(2**32 + 1),
     "bench_src_calibration: cal_type 4294967297 is outside -2147483648 to 2147483647"),
    (lambda lib: lib.user_gp_bits(2**32, 0), "bench_src_user_gp_bits: bit0 4294967296 is outside 0 to 4294967295"),
    (lambda lib: lib.user_gp_bits(0, -1), "bench_src_user_gp_bits: bit1 -1 is outside 0 to 4294967295"),
])
def test_out_of_range_integers_raise_before_the_call(request, tmp_path, capfd, call, message):
    log = tmp_path / "sim.log"
    with Simulator(program=request.config.getoption("--benchsim"), options=["--log", str(log)]):
        library = Library()
        with pytest.raises(OverflowError) as raised:
            call(library)
        assert str(raised.value) == message
        assert (library.last_message, capfd.readouterr().out) == ("", "")
        assert [line for line in log.read_text().splitlines() if line.startswith("B0 ")] == []


# The ends of each range still reach the library, which answers them.
def test_integers_at_the_ends_of_their_range_reach_the_call(benchsim, capfd):
    library = Library(check=False)
    assert library.init(2**31 - 1) == Error.BNCH_SRC_ERR_INVALID_ID_REQUEST
    assert library.init(-2**31) == Error.BNCH_SRC_ERR_INVALID_ID_REQUEST
    assert library.configure(-2**31) == Error.BNCH_SRC_ERR_INVALID_CONFIG
    library.user_gp_bits(2**32 - 1, 0)  # nothing is open: the command fails
    assert capfd.readouterr().out == ("BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n" * 2
                                      + "KVS_CMND_USER_GP_BITS Failed, no follow on write\n")
