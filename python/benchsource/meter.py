"""benchsource.Meter: the voltmeter through the bench_meter_* functions of its own library
(libbenchsource-meter.so.1, benchsource-meter.dll), so that
Python reaches it over the same transports (gpib://, tcpip://HOST[:PORT],
usbtmc:///dev/usbtmcN) and in the same command sets (default, scpi, auto) as benchtool."""
import ctypes
import os
from types import TracebackType
from typing import Any, Callable, Dict, List, Literal, Optional, Tuple, Type, Union

from ._meter_header import ENUMS as _ENUMS
from .console import CallConsole
from .library import _header_enum, load_library

METER_LIBRARY_VARIABLE = "BENCHSOURCE_METER_LIBRARY"
METER_LIBRARY_NAME = "benchsource-meter.dll" if os.name == "nt" else "libbenchsource-meter.so.1"

# The meter functions' interface version that this module is written against.
API_VERSION = 1

# The header's BENCH_METER_ERROR codes (MeterResult.BENCH_METER_ERR_BAD_URL...).
MeterResult = _header_enum("MeterResult", _ENUMS["BENCH_METER_ERROR"])
_OK: int = MeterResult["BENCH_METER_OK"]
_CODES: Dict[int, int] = {int(member): member for member in MeterResult}

_SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    "bench_meter_api_version": (ctypes.c_uint, []),
    "bench_meter_open": (ctypes.c_ulong, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]),
    "bench_meter_configure": (ctypes.c_ulong, [ctypes.c_int, ctypes.c_double, ctypes.c_int, ctypes.c_double,
                                               ctypes.c_int]),
    "bench_meter_read": (ctypes.c_ulong, [ctypes.c_int, ctypes.POINTER(ctypes.c_double)]),
    "bench_meter_identification": (ctypes.c_ulong, [ctypes.c_int, ctypes.c_char_p, ctypes.c_ulong]),
    "bench_meter_close": (ctypes.c_ulong, [ctypes.c_int]),
}

_IDENTIFICATION_SIZE = 1025  # the driver keeps up to 1024 bytes of it


class MeterError(Exception):
    """A bench_meter_* function returned an error: its code, the code's C name and the text
    the library printed for it (which names the URL and the reason)."""

    function: str  # the C function's name
    code: int
    name: str  # the code's C name, or "unknown error N"
    message: str

    def __init__(self, function: str, code: int, message: str):
        self.function = function
        self.code = int(code)
        try:
            self.name = MeterResult(code).name
        except ValueError:
            self.name = f"unknown error {int(code)}"
        self.message = message.strip()
        super().__init__(f"{function}: {self.name} ({self.code})" + (f": {self.message}" if self.message else ""))


def _encode(text: Optional[str], what: str) -> Optional[bytes]:
    if text is None:
        return None
    if "\0" in text:
        raise ValueError(f"the meter's {what} holds a NUL character")
    return os.fsencode(text)


class Meter:
    """The voltmeter at url, speaking model, opened at once.

    url: gpib:// (GPIB board 0, primary address 22, through the GPIB library), tcpip://HOST[:PORT]
        (an LXI raw SCPI socket, port 5025 unless given) or usbtmc:///dev/usbtmcN; None or ""
        is gpib://.
    model: "default", "scpi" or "auto" (chosen from the reply to *IDN?); None or "" is "default".
    check: a result other than BENCH_METER_OK raises MeterError; with check=False the
        methods return their code (a MeterResult member) instead, read() returns the value
        the driver gave (0.0, or the NaN or infinity the meter sent) and last_code holds its code.
    echo: each call's console text is written to sys.stdout; it is kept in last_message either way.
    path: the library to load (default: BENCHSOURCE_METER_LIBRARY, then the places where
        benchsource.Library looks for its own: beside the package, then by name).

    One meter is open at a time in a process (a second raises BENCH_METER_ERR_IN_USE).
    close() may be called any number of times; as a context manager the meter is closed on
    exit, also when the block raises. Every wait is bounded by the meter's 3 s time-out.

        with benchsource.Meter("tcpip://192.168.1.50", model="scpi") as meter:
            meter.configure(range=10.0, nplc=2)
            print(meter.read())
    """

    url: str
    model: str
    check: bool
    echo: bool
    last_code: int  # the code of the last call (a MeterResult member, or a plain int)
    last_message: str  # the console text of the last call

    def __init__(self, url: Optional[str] = None, model: Optional[str] = None, *, check: bool = True,
                 echo: bool = True, path: Union[str, "os.PathLike[str]", None] = None):
        self.url = url or "gpib://"
        self.model = model or "default"
        self.check = check
        self.echo = echo
        self.last_code = _OK
        self.last_message = ""
        self._handle: Optional[int] = None
        self._functions = self._bind(load_library(path, variable=METER_LIBRARY_VARIABLE, name=METER_LIBRARY_NAME,
                                                  what="the bench voltmeter library"))
        self._console = CallConsole()
        handle = ctypes.c_int(0)
        self._call("bench_meter_open", _encode(url, "URL"), _encode(model, "model"), ctypes.byref(handle))
        if self.last_code == _OK:
            self._handle = handle.value

    @staticmethod
    def _bind(dll: ctypes.CDLL) -> Dict[str, Callable[..., Any]]:
        functions: Dict[str, Callable[..., Any]] = {}
        for name, (restype, argtypes) in _SIGNATURES.items():
            try:
                function = getattr(dll, name)
            except AttributeError:
                raise OSError(f"{dll._name} has no {name}: not the bench voltmeter library") from None
            function.restype = restype
            function.argtypes = argtypes
            functions[name] = function
        version = functions["bench_meter_api_version"]()
        if version < API_VERSION:
            raise OSError(f"{dll._name} has meter functions of version {version}, not {API_VERSION}")
        return functions

    def _call(self, name: str, *args: object) -> int:
        """The function's code, kept in last_code; MeterError for an error when check is on."""
        result, self.last_message = self._console.run(self._functions[name], *args, echo=self.echo)
        code: int = _CODES.get(result, result)
        self.last_code = code
        if self.check and result != _OK:
            raise MeterError(name, result, self.last_message)
        return code

    @property
    def is_open(self) -> bool:
        """Whether the meter is open (False once closed, or when opening failed with check off)."""
        return self._handle is not None

    def _handle_or_zero(self) -> int:
        # 0 is no meter's handle: the library says BENCH_METER_ERR_BAD_HANDLE for it.
        return self._handle if self._handle is not None else 0

    def configure(self, range: float = 10.0, nplc: int = 2, delay: float = 0.01, auto_zero: bool = True) -> int:
        """The DC range (volts), integration time (power-line cycles), trigger delay (seconds)
        and auto-zero, as the diagnostics' reading sets them by default.

        Raises MeterError (BENCH_METER_ERR_BAD_HANDLE: closed) unless check is off."""
        return self._call("bench_meter_configure", self._handle_or_zero(), float(range), int(nplc), float(delay),
                          1 if auto_zero else 0)

    def read(self) -> float:
        """One DC reading in volts.

        Raises MeterError (BENCH_METER_ERR_NO_READING: no reply in time, not one finite number,
        the meter gone; BENCH_METER_ERR_BAD_HANDLE: closed) unless check is off."""
        volts = ctypes.c_double(0.0)
        self._call("bench_meter_read", self._handle_or_zero(), ctypes.byref(volts))
        return volts.value

    @property
    def identification(self) -> str:
        """The meter's reply to its identification query, as the driver printed it.

        Raises MeterError (BENCH_METER_ERR_BAD_HANDLE: closed) unless check is off ("" then)."""
        buffer = ctypes.create_string_buffer(_IDENTIFICATION_SIZE)
        self._call("bench_meter_identification", self._handle_or_zero(), buffer, _IDENTIFICATION_SIZE)
        return buffer.value.decode("utf-8", errors="backslashreplace")

    def close(self) -> int:
        """Takes the meter off-line. Closing a closed meter (or one that never opened) does nothing
        and returns BENCH_METER_OK."""
        if self._handle is None:
            return _OK
        handle, self._handle = self._handle, None
        return self._call("bench_meter_close", handle)

    def __enter__(self) -> "Meter":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> Literal[False]:
        """Closes the meter; never swallows the block's exception."""
        try:
            self.close()
        except MeterError:
            if exc_type is None:
                raise
        return False

    def __del__(self) -> None:
        # A meter dropped without close() lets the process open another.
        try:
            if getattr(self, "_handle", None) is not None:
                self.check = False
                self.echo = False
                self.close()
        except Exception:  # noqa: BLE001 - nothing may escape a finaliser
            pass

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"<benchsource.Meter {self.url} model={self.model} {state}>"
