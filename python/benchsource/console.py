"""The library prints through C stdio. Each call's text is taken from C's standard
output into a file, then written to Python's sys.stdout: it comes out in order with the
program's own output, and in the captured output of the pytest test that made the call."""
import ctypes
import os
import sys
import tempfile
import threading
from typing import IO, Any, Callable, Optional, Tuple


class CallConsole:
    """Runs calls with C's standard output redirected to a file, and returns their text."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._redirect = os.name == "posix"
        if self._redirect:
            self._fflush = ctypes.CDLL(None).fflush
        else:
            # A Windows DLL's stdio belongs to its C runtime: flushed there, not redirected.
            self._fflush = ctypes.cdll.msvcrt.fflush
        self._fflush.argtypes = [ctypes.c_void_p]
        self._file: Optional[IO[bytes]] = tempfile.TemporaryFile() if self._redirect else None

    def run(self, function: Callable[..., Any], *args: object) -> Tuple[Any, str]:
        """(result, text the call printed); without redirection the text is ''."""
        with self._lock:
            sys.stdout.flush()
            self._fflush(None)
            if self._file is None:  # no redirection
                try:
                    return function(*args), ""
                finally:
                    self._fflush(None)
            self._file.seek(0)
            self._file.truncate()
            saved = os.dup(1)
            os.dup2(self._file.fileno(), 1)
            try:
                result = function(*args)
            finally:
                self._fflush(None)
                os.dup2(saved, 1)
                os.close(saved)
            self._file.seek(0)
            return result, self._file.read().decode("utf-8", errors="replace")

    def close(self) -> None:
        """Closes the file the text goes through."""
        if self._file is not None:
            self._file.close()
