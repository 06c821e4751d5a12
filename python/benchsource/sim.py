"""benchsource.sim.Simulator: runs benchsim standalone and puts the settings it prints
into os.environ, so that the library in this process talks to the simulated bench."""
import os
import shlex
import shutil
import subprocess
import tempfile
from types import TracebackType
from typing import IO, TYPE_CHECKING, Dict, Iterable, List, Literal, Optional, Type, Union

if TYPE_CHECKING:
    from .meter import Meter

EXPORT_PREFIX = "export "


class SimulatorError(RuntimeError):
    """benchsim could not be started or exited before it served."""


def parse_exports(text: str) -> Dict[str, str]:
    """{NAME: VALUE} from benchsim's "export NAME='VALUE'" lines."""
    settings = {}
    for line in text.splitlines():
        if line.startswith(EXPORT_PREFIX):
            name, _, value = shlex.split(line[len(EXPORT_PREFIX):])[0].partition("=")
            settings[name] = value
    return settings


class Simulator:
    """The simulated boards and meter as a context manager: started on entry, stopped on
    exit with the environment as it was. faults are benchsim --fault values
    ("silent", "1:minor-gain=0.01"); meter_bus is where its meter is served: "gpib" (the
    default, through the simulator's GPIB library), "tcp" (a SCPI socket) or "pty" (a
    stand-in for a USBTMC device); options adds further benchsim options."""

    program: str
    arguments: List[str]  # the command line
    settings: Dict[str, str]  # what it exported, in os.environ while it runs

    def __init__(self, boards: Optional[int] = None, ids: Optional[Iterable[int]] = None,
                 faults: Union[str, Iterable[str]] = (), meter_voltage: Optional[float] = None,
                 meter_fault: Optional[str] = None, program: Optional[str] = None, options: Iterable[str] = (),
                 meter_bus: Optional[str] = None):
        self.program = program or shutil.which("benchsim") or "benchsim"
        self.arguments = [self.program]
        if boards is not None:
            self.arguments += ["--boards", str(boards)]
        if ids is not None:
            self.arguments += ["--ids", ",".join(str(i) for i in ids)]
        for fault in [faults] if isinstance(faults, str) else faults:
            self.arguments += ["--fault", fault]
        if meter_voltage is not None:
            self.arguments += ["--meter-voltage", repr(float(meter_voltage))]
        if meter_fault is not None:
            self.arguments += ["--meter-fault", meter_fault]
        if meter_bus is not None:
            self.arguments += ["--meter-bus", meter_bus]
        self.arguments += list(options)
        self.settings = {}
        self._process: Optional["subprocess.Popen[bytes]"] = None
        self._saved: Dict[str, Optional[str]] = {}
        self._stderr: Optional[IO[bytes]] = None

    def start(self) -> "Simulator":
        """Starts benchsim and puts its settings into os.environ; SimulatorError when it does not serve."""
        self._stderr = tempfile.TemporaryFile()
        try:
            self._process = subprocess.Popen(self.arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=self._stderr)
        except OSError as error:
            raise SimulatorError(f"cannot run {self.program}: {error}") from None
        self.settings = parse_exports(self._read_exports())
        if not self.settings:
            self._process.wait()
            raise SimulatorError(f"{' '.join(self.arguments)} exited with {self._process.returncode}: "
                                 + self.stderr_text().strip())
        self._saved = {name: os.environ.get(name) for name in self.settings}
        os.environ.update(self.settings)
        return self

    @property
    def meter_url(self) -> str:
        """The URL of the simulated meter: what it set BENCHSOURCE_METER to (tcpip://,
        usbtmc://), else gpib://."""
        return self.settings.get("BENCHSOURCE_METER") or "gpib://"

    def meter(self, model: Optional[str] = None, *, check: bool = True, echo: bool = True) -> "Meter":
        """A benchsource.Meter opened on the simulated meter, on whichever bus it is served."""
        from .meter import Meter
        return Meter(self.meter_url, model=model, check=check, echo=echo)

    def _read_exports(self) -> str:
        # benchsim writes all its lines with one flush and then serves with stdout open:
        # read until the text ends a line rather than to the end of the stream.
        assert self._process is not None and self._process.stdout is not None
        text = b""
        while not text.endswith(b"\n"):
            chunk = os.read(self._process.stdout.fileno(), 65536)
            if not chunk:
                break
            text += chunk
        return text.decode("utf-8", errors="replace")

    def stderr_text(self) -> str:
        """What benchsim wrote to its standard error so far."""
        assert self._stderr is not None, "the simulator was not started"
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", errors="replace")

    def stop(self) -> None:
        """Stops benchsim (SIGTERM, then SIGKILL after 30 s) and puts os.environ back as it was."""
        if self._process is None:
            return
        for name, value in self._saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self._saved = {}
        if self._process.poll() is None:
            self._process.terminate()  # SIGTERM on POSIX
            try:
                self._process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        if self._process.stdout is not None:
            self._process.stdout.close()
        if self._stderr is not None:
            self._stderr.close()
        self._process = None

    def __enter__(self) -> "Simulator":
        return self.start()

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> Literal[False]:
        self.stop()
        return False
