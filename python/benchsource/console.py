"""The library prints through C stdio. Each call's text is taken from C's standard
output into a file, then written to Python's sys.stdout: it comes out in order with the
program's own output, and in the captured output of the pytest test that made the call."""
import ctypes
import os
import sys
import tempfile
import threading
from typing import IO, Any, Callable, Optional, Tuple

if sys.platform != "win32":
    import fcntl

# C's standard output is descriptor 1 of the whole process: one call at a time, whichever
# thread and whichever Library makes it, has it redirected, so that each puts back the
# descriptor it found.
_REDIRECTION = threading.Lock()


class CallConsole:
    """Runs calls with C's standard output redirected to a file, and returns their text."""

    def __init__(self) -> None:
        self._file: Optional[IO[bytes]] = None
        if sys.platform != "win32":
            self._fflush = ctypes.CDLL(None).fflush
            self._file = tempfile.TemporaryFile()
            # Appending: once emptied, the file takes the next call's text from its start.
            descriptor = self._file.fileno()
            fcntl.fcntl(descriptor, fcntl.F_SETFL, fcntl.fcntl(descriptor, fcntl.F_GETFL) | os.O_APPEND)
        else:
            # A Windows DLL's stdio belongs to its C runtime: flushed there, not redirected.
            self._fflush = ctypes.cdll.msvcrt.fflush
        self._fflush.argtypes = [ctypes.c_void_p]

    def run(self, function: Callable[..., Any], *args: object, echo: bool = False) -> Tuple[Any, str]:
        """(result, text the call printed); without redirection the text is ''. With echo
        the text is written to sys.stdout before another call's, in the order of the calls."""
        with _REDIRECTION:
            sys.stdout.flush()
            self._fflush(None)
            if self._file is None:  # no redirection
                try:
                    return function(*args), ""
                finally:
                    self._fflush(None)
            result, text = self._redirected(self._file.fileno(), function, args)
            if echo and text:
                sys.stdout.write(text)
                sys.stdout.flush()
            return result, text

    def _redirected(self, file: int, function: Callable[..., Any], args: Tuple[object, ...]) -> Tuple[Any, str]:
        # Descriptor 1 is put back and the file emptied whatever the call does.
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

    def close(self) -> None:
        """Closes the file the text goes through."""
        if self._file is not None:
            self._file.close()


def _take(file: int) -> str:
    """What the file holds, which it then no longer does."""
    size = os.lseek(file, 0, os.SEEK_END)
    if size == 0:
        return ""
    text = os.pread(file, size, 0)
    os.ftruncate(file, 0)
    return text.decode("utf-8", errors="replace")
