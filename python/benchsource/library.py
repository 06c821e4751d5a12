"""benchsource.Library: the eight bench_src_* functions of libbenchsource with their C
types, results as BNCH_SRC_ERROR values or, with check=True, BenchSourceError."""
import ctypes
import enum
import os
import sys
import sysconfig
from pathlib import Path

from .console import CallConsole
from .header import read_enums

LIBRARY_VARIABLE = "BENCHSOURCE_LIBRARY"
LIBRARY_NAME = "benchsource.dll" if os.name == "nt" else "libbenchsource.so.1"

_ENUMS = read_enums()
OutputRange = enum.IntEnum("OutputRange", _ENUMS["OUTPUT_RANGE_ENUM"], module=__name__)
HardwareConfig = enum.IntEnum("HardwareConfig", _ENUMS["KVS_HW_CONFIG"], module=__name__)
CalibrationType = enum.IntEnum("CalibrationType", _ENUMS["CAL_TYPE_ENUM"], module=__name__)
Error = enum.IntEnum("Error", _ENUMS["BNCH_SRC_ERROR"], module=__name__)


class BenchSourceError(Exception):
    """A bench_src_* function returned an error: its code, the code's C name and the text
    the library printed for it."""

    def __init__(self, function, code, message):
        self.function = function
        self.code = int(code)
        self.name = error_name(code)
        self.message = message.strip()
        super().__init__(f"{function}: {self.name} ({self.code})" + (f": {self.message}" if self.message else ""))


def error_name(code):
    try:
        return Error(code).name
    except ValueError:
        return f"unknown error {int(code)}"


def library_candidates():
    """Where the library is looked for, in order: the setting, beside the installed
    package (PREFIX/lib/python3/dist-packages/benchsource next to PREFIX/lib[/ARCH]),
    then the loader's own search by name."""
    setting = os.environ.get(LIBRARY_VARIABLE)
    candidates = [setting] if setting else []
    package = Path(__file__).resolve().parent
    candidates.append(str(package / LIBRARY_NAME))
    if len(package.parents) > 3:
        libdir = package.parents[2]
        multiarch = sysconfig.get_config_var("MULTIARCH")
        if multiarch:
            candidates.append(str(libdir / multiarch / LIBRARY_NAME))
        candidates.append(str(libdir / LIBRARY_NAME))
    candidates.append(LIBRARY_NAME)
    return candidates


def load_library(path=None):
    """The library from path or the first candidate that loads; the error names every
    path tried and why each failed."""
    candidates = [str(path)] if path else library_candidates()
    failures = []
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            failures.append(f"{candidate} (no such file)")
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate} ({error})")
    raise OSError(f"cannot load the bench source library (set {LIBRARY_VARIABLE}); tried: " + "; ".join(failures))


_SIGNATURES = {
    "bench_src_init": (ctypes.c_ulong, [ctypes.c_int]),
    "bench_src_close": (ctypes.c_ulong, []),
    "bench_src_configure": (ctypes.c_ulong, [ctypes.c_int]),
    "bench_src_output_voltage": (ctypes.c_ulong, [ctypes.c_int, ctypes.c_double]),
    "bench_src_output_offset_voltage": (ctypes.c_ulong, [ctypes.c_double]),
    "bench_src_voltage_step": (
        ctypes.c_ulong,
        [ctypes.c_double, ctypes.c_double, ctypes.c_int, ctypes.c_int, ctypes.c_bool],
    ),
    "bench_src_calibration": (ctypes.c_uint, [ctypes.c_int]),
    "bench_src_user_gp_bits": (None, [ctypes.c_ulong, ctypes.c_ulong]),
}


class Library:
    """The bench source library. As a context manager it opens instrument_id on entry and
    closes it on exit, also when the block raises. Each call's console text is written to
    sys.stdout (echo=False keeps it quiet) and kept in last_message."""

    def __init__(self, path=None, *, check=False, echo=True, instrument_id=0):
        self.check = check
        self.echo = echo
        self.instrument_id = instrument_id
        self.last_message = ""
        self._dll = load_library(path)
        self._console = CallConsole()
        self._functions = {}
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(self._dll, name)
            function.restype = restype
            function.argtypes = argtypes
            self._functions[name] = function

    def _call(self, name, *args):
        result, text = self._console.run(self._functions[name], *args)
        self.last_message = text
        if self.echo and text:
            sys.stdout.write(text)
            sys.stdout.flush()
        if result is None:
            return None
        if self.check and result != Error.BNCH_SRC_ERR_NONE:
            raise BenchSourceError(name, result, text)
        try:
            return Error(result)
        except ValueError:
            return result

    def init(self, instrument_id):
        return self._call("bench_src_init", instrument_id)

    def close(self):
        return self._call("bench_src_close")

    def configure(self, config):
        return self._call("bench_src_configure", config)

    def output_voltage(self, output_range, voltage):
        return self._call("bench_src_output_voltage", output_range, voltage)

    def output_offset_voltage(self, voltage):
        return self._call("bench_src_output_offset_voltage", voltage)

    def voltage_step(self, start, stop, num_step, cycles, enable):
        return self._call("bench_src_voltage_step", start, stop, num_step, cycles, bool(enable))

    def calibration(self, cal_type):
        return self._call("bench_src_calibration", cal_type)

    def user_gp_bits(self, bit0, bit1):
        return self._call("bench_src_user_gp_bits", bit0, bit1)

    def __enter__(self):
        self.init(self.instrument_id)
        return self

    def __exit__(self, exc_type, exc, traceback):
        # A failing close does not hide the exception that ended the block.
        try:
            self.close()
        except BenchSourceError:
            if exc_type is None:
                raise
        return False
