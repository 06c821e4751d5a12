"""The library prints through C stdio. Each call's text is taken from C's standard
output and written to Python's sys.stdout: it comes out in order with the program's own
output, and in the captured output of the pytest test that made the call."""
import ctypes
import os
import sys
import tempfile
import threading
from typing import Any, Callable, Optional, Tuple

if sys.platform != "win32":
    import fcntl

# C's standard output belongs to the whole process: one call at a time, whichever thread
# and whichever Library makes it, has it taken, so that each puts back what it found.
_TURNS = threading.Lock()

_Call = Callable[..., Any]


def _is_glibc() -> bool:
    try:
        return bool(os.confstr("CS_GNU_LIBC_VERSION"))
    except (AttributeError, ValueError, OSError):
        return False


class _MemoryStream:
    """glibc's stdout is a plain variable: for the call it points at a stream into memory.
    No system call, and descriptor 1 stays the process's, for Python's own writes from
    other threads and for child processes."""

    def __init__(self) -> None:
        libc = ctypes.CDLL(None, use_errno=True)
        self._stdout = ctypes.c_void_p.in_dll(libc, "stdout")
        self._buffer = ctypes.POINTER(ctypes.c_char)()
        self._size = ctypes.c_size_t()
        open_memstream = libc.open_memstream
        open_memstream.restype = ctypes.c_void_p
        open_memstream.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self._stream: int = open_memstream(ctypes.byref(self._buffer), ctypes.byref(self._size))
        if not self._stream:
            error = ctypes.get_errno()
            raise OSError(error, f"open_memstream: {os.strerror(error)}")
        # Flushing into memory never blocks: called keeping the interpreter's lock.
        self._fflush = ctypes.PyDLL(None).fflush
        self._fflush.argtypes = [ctypes.c_void_p]
        self._rewind = libc.rewind
        self._rewind.argtypes = [ctypes.c_void_p]
        self._rewind.restype = None

    def call(self, function: _Call, args: Tuple[object, ...]) -> Tuple[Any, str]:
        saved = self._stdout.value
        try:  # also an interruption right after the swap puts stdout back
            self._stdout.value = self._stream
            result = function(*args)
        finally:
            self._stdout.value = saved
            text = self._take()
        return result, text

    def _take(self) -> str:
        """What the call wrote; the stream then starts again from empty."""
        self._fflush(self._stream)  # brings the size up to date
        size = self._size.value
        if size == 0:
            return ""
        text = ctypes.string_at(self._buffer, size)
        self._rewind(self._stream)
        return text.decode("utf-8", errors="replace")


class _Descriptor:
    """Elsewhere on POSIX: descriptor 1 redirected to a file for the call."""

    def __init__(self) -> None:
        self._fflush = ctypes.CDLL(None).fflush
        self._fflush.argtypes = [ctypes.c_void_p]
        self._file = tempfile.TemporaryFile()
        # Appending: once emptied, the file takes the next call's text from its start.
        descriptor = self._file.fileno()
        fcntl.fcntl(descriptor, fcntl.F_SETFL, fcntl.fcntl(descriptor, fcntl.F_GETFL) | os.O_APPEND)

    def call(self, function: _Call, args: Tuple[object, ...]) -> Tuple[Any, str]:
        # Descriptor 1 is put back and the file emptied whatever the call does.
        sys.stdout.flush()
        self._fflush(None)
        file = self._file.fileno()
        saved = os.dup(1)
        try:
            os.dup2(file, 1)
            try:
                result = function(*args)
            finally:
                self._fflush(None)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            text = _take(file)
        return result, text


class _Unredirected:
    """A Windows DLL's stdio belongs to its C runtime: flushed there, not taken."""

    def __init__(self) -> None:
        self._fflush = ctypes.cdll.msvcrt.fflush
        self._fflush.argtypes = [ctypes.c_void_p]

    def call(self, function: _Call, args: Tuple[object, ...]) -> Tuple[Any, str]:
        sys.stdout.flush()
        self._fflush(None)
        try:
            return function(*args), ""
        finally:
            self._fflush(None)


# One for the process, made at the first call: like C's stdout itself.
_way: Optional[Any] = None


def _the_way() -> Any:
    global _way
    if _way is None:
        _way = _Unredirected() if sys.platform == "win32" else _MemoryStream() if _is_glibc() else _Descriptor()
    return _way


class CallConsole:
    """Runs calls with C's standard output taken, and returns their text."""

    def __init__(self) -> None:
        with _TURNS:
            self._way = _the_way()

    def run(self, function: _Call, *args: object, echo: bool = False) -> Tuple[Any, str]:
        """(result, text the call printed); on Windows the text is ''. With echo the text
        is written to sys.stdout before another call's, in the order of the calls."""
        with _TURNS:
            result, text = self._way.call(function, args)
            if echo and text:
                sys.stdout.write(text)
                sys.stdout.flush()
            return result, text

    def close(self) -> None:
        """Nothing to release: the stream is the process's."""


def _take(file: int) -> str:
    """What the file holds, which it then no longer does."""
    size = os.lseek(file, 0, os.SEEK_END)
    if size == 0:
        return ""
    text = os.pread(file, size, 0)
    os.ftruncate(file, 0)
    return text.decode("utf-8", errors="replace")

