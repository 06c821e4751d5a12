"""benchsource.Library: the eight bench_src_* functions of libbenchsource with their C
types; a code other than BNCH_SRC_ERR_NONE raises BenchSourceError, or with check=False
is returned as an Error value."""
import ctypes
import enum
import os
import sysconfig
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, Dict, List, Literal, Optional, Tuple, Type, Union

from .console import CallConsole
from ._header import ENUMS as _ENUMS

LIBRARY_VARIABLE = "BENCHSOURCE_LIBRARY"
LIBRARY_NAME = "benchsource.dll" if os.name == "nt" else "libbenchsource.so.1"


def _header_enum(name: str, members: Dict[str, int]) -> Type[enum.IntEnum]:
    # The members are the header's, known only at import: type checkers see an IntEnum.
    made: Type[enum.IntEnum] = enum.IntEnum(name, members, module=__name__)  # type: ignore[misc]
    return made


# The header's enumerations (their members by their C names: OutputRange.OUTPUT_SE_5V).
OutputRange = _header_enum("OutputRange", _ENUMS["OUTPUT_RANGE_ENUM"])
HardwareConfig = _header_enum("HardwareConfig", _ENUMS["KVS_HW_CONFIG"])
CalibrationType = _header_enum("CalibrationType", _ENUMS["CAL_TYPE_ENUM"])
Error = _header_enum("Error", _ENUMS["BNCH_SRC_ERROR"])
_ERR_NONE = Error["BNCH_SRC_ERR_NONE"]


class BenchSourceError(Exception):
    """A bench_src_* function returned an error: its code, the code's C name and the text
    the library printed for it."""

    function: str  # the C function's name
    code: int
    name: str  # the code's C name, or "unknown error N"
    message: str

    def __init__(self, function: str, code: int, message: str):
        self.function = function
        self.code = int(code)
        self.name = error_name(code)
        self.message = message.strip()
        super().__init__(f"{function}: {self.name} ({self.code})" + (f": {self.message}" if self.message else ""))


def error_name(code: int) -> str:
    """The C name of a BNCH_SRC_ERROR code; "unknown error N" for a code the header lacks."""
    try:
        return Error(code).name
    except ValueError:
        return f"unknown error {int(code)}"


def library_candidates(variable: str = LIBRARY_VARIABLE, name: str = LIBRARY_NAME) -> List[str]:
    """Where the library is looked for, in order: the setting, beside the installed
    package (PREFIX/lib/python3/dist-packages/benchsource next to PREFIX/lib[/ARCH]),
    then the loader's own search by name. variable and name are the setting and file name
    of the library looked for (the voltmeter's, benchsource.meter, are others)."""
    setting = os.environ.get(variable)
    candidates = [setting] if setting else []
    package = Path(__file__).resolve().parent
    candidates.append(str(package / name))
    if len(package.parents) > 3:
        libdir = package.parents[2]
        multiarch = sysconfig.get_config_var("MULTIARCH")
        if multiarch:
            candidates.append(str(libdir / multiarch / name))
        candidates.append(str(libdir / name))
    candidates.append(name)
    return candidates


def load_library(path: Union[str, "os.PathLike[str]", None] = None, *, variable: str = LIBRARY_VARIABLE,
                 name: str = LIBRARY_NAME, what: str = "the bench source library") -> ctypes.CDLL:
    """The library from path or the first candidate that loads; the error names every
    path tried and why each failed."""
    candidates = [str(path)] if path else library_candidates(variable, name)
    failures = []
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            failures.append(f"{candidate} (no such file)")
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate} ({error})")
    raise OSError(f"cannot load {what} (set {variable}); tried: " + "; ".join(failures))


# Each function's result type and its parameters' names and C types.
_SIGNATURES: Dict[str, Tuple[Any, List[Tuple[str, Any]]]] = {
    "bench_src_init": (ctypes.c_ulong, [("instrument_id", ctypes.c_int)]),
    "bench_src_close": (ctypes.c_ulong, []),
    "bench_src_configure": (ctypes.c_ulong, [("config", ctypes.c_int)]),
    "bench_src_output_voltage": (ctypes.c_ulong, [("output_range", ctypes.c_int), ("voltage", ctypes.c_double)]),
    "bench_src_output_offset_voltage": (ctypes.c_ulong, [("voltage", ctypes.c_double)]),
    "bench_src_voltage_step": (
        ctypes.c_ulong,
        [("start", ctypes.c_double), ("stop", ctypes.c_double), ("num_step", ctypes.c_int), ("cycles", ctypes.c_int),
         ("enable", ctypes.c_bool)],
    ),
    "bench_src_calibration": (ctypes.c_uint, [("cal_type", ctypes.c_int)]),
    "bench_src_user_gp_bits": (None, [("bit0", ctypes.c_ulong), ("bit1", ctypes.c_ulong)]),
}

# The user bits are 32-bit words, also where unsigned long is wider: a value that a 32-bit
# word cannot hold would count as set on one platform and as clear on another.
_NARROWER = {("bench_src_user_gp_bits", "bit0"): 32, ("bench_src_user_gp_bits", "bit1"): 32}


def _integer_range(function: str, parameter: str, ctype: Any) -> Optional[Tuple[int, int]]:
    """The values an integer parameter takes; None for any other."""
    if ctype._type_ not in "bBhHiIlLqQ":
        return None
    bits = _NARROWER.get((function, parameter), 8 * ctypes.sizeof(ctype))
    if ctype(-1).value < 0:
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1


# Each integer parameter's position, name and the values it takes.
_Ranges = List[Tuple[int, str, int, int]]


def _integer_ranges(function: str, parameters: List[Tuple[str, Any]]) -> _Ranges:
    ranges = []
    for index, (parameter, ctype) in enumerate(parameters):
        limits = _integer_range(function, parameter, ctype)
        if limits is not None:
            ranges.append((index, parameter, limits[0], limits[1]))
    return ranges


def _check_arguments(function: str, ranges: _Ranges, args: Tuple[object, ...]) -> None:
    """OverflowError for an integer that its parameter cannot hold, which ctypes would
    silently cut to another value (2**40 would become instrument ID 0)."""
    for index, parameter, low, high in ranges:
        value = args[index]
        if isinstance(value, int) and not low <= value <= high:
            raise OverflowError(f"{function}: {parameter} {value} is outside {low} to {high}")


# Each code's Error member, looked up faster than Error(code).
_CODES: Dict[int, int] = {int(member): member for member in Error}


class Library:
    """The bench source library.

    path: the library to load (default: BENCHSOURCE_LIBRARY, then the usual places).
    check: a result other than BNCH_SRC_ERR_NONE raises BenchSourceError; with
        check=False every function returns its code instead (an Error member, a plain
        int for a code the header lacks).
    echo: each call's console text is written to sys.stdout; it is kept in
        last_message either way.
    instrument_id: what the context manager opens.

    As a context manager it opens instrument_id on entry and closes it on exit, also when
    the block raises. An integer argument that its C parameter cannot hold raises
    OverflowError before the call. Calls from several threads and Library objects take
    their turns.

    Example, with the instrument 0 open for the block:

        with benchsource.Library() as bench:
            bench.output_voltage(benchsource.OUTPUT_SE_5V, 2.5)
    """

    check: bool  # raise BenchSourceError for a result other than BNCH_SRC_ERR_NONE
    echo: bool  # write each call's console text to sys.stdout
    instrument_id: int  # what the context manager opens
    last_message: str  # the console text of the last call

    def __init__(self, path: Union[str, "os.PathLike[str]", None] = None, *, check: bool = True, echo: bool = True,
                 instrument_id: int = 0):
        self.check = check
        self.echo = echo
        self.instrument_id = instrument_id
        self.last_message = ""
        self._dll = load_library(path)
        self._console = CallConsole()
        self._functions: Dict[str, Callable[..., Any]] = {}
        self._ranges: Dict[str, _Ranges] = {}
        for name, (restype, parameters) in _SIGNATURES.items():
            function = getattr(self._dll, name)
            function.restype = restype
            function.argtypes = [ctype for _, ctype in parameters]
            self._functions[name] = function
            self._ranges[name] = _integer_ranges(name, parameters)

    def _run(self, name: str, *args: object) -> Any:
        """What the function returned, its console text kept and echoed; OverflowError,
        before the call, for an integer argument that its C parameter cannot hold."""
        _check_arguments(name, self._ranges[name], args)
        result, text = self._console.run(self._functions[name], *args, echo=self.echo)
        self.last_message = text
        return result

    def _call(self, name: str, *args: object) -> int:
        """The function's code; BenchSourceError for an error unless check is off."""
        # As _run, one frame less: this is on every call's path.
        _check_arguments(name, self._ranges[name], args)
        result, self.last_message = self._console.run(self._functions[name], *args, echo=self.echo)
        if self.check and result != _ERR_NONE:
            raise BenchSourceError(name, result, self.last_message)
        return _CODES.get(result, result)

    # Each function returns its code as an Error member: BNCH_SRC_ERR_NONE, or with
    # check=False any other (a plain int for a code the header lacks). With check on, any
    # other code raises BenchSourceError.

    def init(self, instrument_id: int) -> int:
        """bench_src_init: opens the instrument with this ID (0 to 15).

        Raises BenchSourceError (BNCH_SRC_ERR_INVALID_ID_REQUEST, BNCH_SRC_ERR_INIT_FAILED)
        unless check is off; OverflowError for an ID that a C int cannot hold."""
        return self._call("bench_src_init", instrument_id)

    def close(self) -> int:
        """bench_src_close: closes the open instrument.

        Raises BenchSourceError (BNCH_SRC_ERR_INVALID_READ_HANDLE,
        BNCH_SRC_ERR_INVALID_WRITE_HANDLE: nothing was open) unless check is off."""
        return self._call("bench_src_close")

    def configure(self, config: int) -> int:
        """bench_src_configure: one HardwareConfig switch setting (KVS_HW_CONNECT_OUTPUT...).

        Raises BenchSourceError (BNCH_SRC_ERR_INVALID_CONFIG) unless check is off."""
        return self._call("bench_src_configure", config)

    def output_voltage(self, output_range: int, voltage: float) -> int:
        """bench_src_output_voltage: voltage (volts) on output_range, an OutputRange.

        Raises BenchSourceError (BNCH_SRC_ERR_BAD_VOUT_RANGE, ..._VOLTAGE_OUT_OF_RANGE,
        ..._VOLTAGE_SUM_OUT_OF_RANGE with the offset) unless check is off."""
        return self._call("bench_src_output_voltage", output_range, voltage)

    def output_offset_voltage(self, voltage: float) -> int:
        """bench_src_output_offset_voltage: the offset voltage (volts).

        Raises BenchSourceError (BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE,
        ..._VOLTAGE_SUM_OUT_OF_RANGE with the output) unless check is off."""
        return self._call("bench_src_output_offset_voltage", voltage)

    def voltage_step(self, start: float, stop: float, num_step: int, cycles: int, enable: object) -> int:
        """bench_src_voltage_step: num_step steps from start to stop (volts), cycles times;
        enable is taken as a bool.

        Raises BenchSourceError (BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE,
        ..._VTEP_STOP_OUT_OF_RANGE) unless check is off."""
        return self._call("bench_src_voltage_step", start, stop, num_step, cycles, bool(enable))

    def calibration(self, cal_type: int) -> int:
        """bench_src_calibration: a CalibrationType (CAL_INT, CAL_EXT, CAL_BOTH).

        Raises BenchSourceError (BNCH_SRC_ERR_INVALID_CAL_RQST) unless check is off."""
        return self._call("bench_src_calibration", cal_type)

    def user_gp_bits(self, bit0: int, bit1: int) -> None:
        """bench_src_user_gp_bits: the two user bits (32-bit words). It returns nothing and
        so never raises BenchSourceError; OverflowError for a value outside 0 to 2**32-1."""
        self._run("bench_src_user_gp_bits", bit0, bit1)

    def __enter__(self) -> "Library":
        """Opens instrument_id (BenchSourceError when it fails and check is on)."""
        self.init(self.instrument_id)
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> Literal[False]:
        """Closes the instrument; never swallows the block's exception."""
        # A failing close does not hide the exception that ended the block.
        try:
            self.close()
        except BenchSourceError:
            if exc_type is None:
                raise
        return False
