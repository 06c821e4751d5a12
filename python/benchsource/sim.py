"""benchsource.sim.Simulator: runs benchsim standalone and puts the settings it prints
into os.environ, so that the library in this process talks to the simulated bench."""
import os
import shlex
import shutil
import subprocess
import tempfile

EXPORT_PREFIX = "export "


class SimulatorError(RuntimeError):
    pass


def parse_exports(text):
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
    ("silent", "1:minor-gain=0.01"); options adds further benchsim options."""

    def __init__(self, boards=None, ids=None, faults=(), meter_voltage=None, meter_fault=None,
                 program=None, options=()):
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
        self.arguments += list(options)
        self.settings = {}
        self._process = None
        self._saved = {}
        self._stderr = None

    def start(self):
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

    def _read_exports(self):
        # benchsim writes all its lines with one flush and then serves with stdout open:
        # read until the text ends a line rather than to the end of the stream.
        text = b""
        while not text.endswith(b"\n"):
            chunk = os.read(self._process.stdout.fileno(), 65536)
            if not chunk:
                break
            text += chunk
        return text.decode("utf-8", errors="replace")

    def stderr_text(self):
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", errors="replace")

    def stop(self):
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
        self._process.stdout.close()
        self._stderr.close()
        self._process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, exc, traceback):
        self.stop()
        return False
