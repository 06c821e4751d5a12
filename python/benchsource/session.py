"""benchsource.session: a unit's tests run by benchrun, each run event handed to a callback
as it happens, and the runs returned as objects when the plan is done.

    result = Session(board=0, unit="SN-0042", operator="line-3").run("basic,output:10")
    assert result.verdict == "pass", [line.name for line in result.failed_lines]

benchrun's events come over a pipe of their own (--events fd:N), so its console text and
its exit status are as without them. POSIX only: the pipe is handed over by descriptor."""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO, Callable, Dict, Iterable, List, Mapping, Optional, Union

from .events import Event, EventReader, FeedError, Line, Run, RunCollector, Sweep
from .library import LIBRARY_VARIABLE

__all__ = ["PROGRAM_VARIABLE", "METER_VARIABLE", "Result", "Run", "Session", "SessionError", "SessionStopped",
           "Sweep", "find_benchrun"]

PROGRAM_VARIABLE = "BENCHSOURCE_BENCHRUN"
METER_VARIABLE = "BENCHSOURCE_METER"

# benchrun's exit statuses and the verdicts they stand for.
VERDICTS = {0: "pass", 1: "fail", 3: "incomplete", 128 + signal.SIGINT: "aborted", 128 + signal.SIGTERM: "aborted"}
EXIT_USAGE = 2

EventCallback = Callable[[Event], None]


class SessionError(RuntimeError):
    """benchrun could not be found or started, was refused its arguments (exit status 2)
    or ended in a way it does not end on its own (a crash); result is what it did, if
    anything."""

    result: Optional[Result]

    def __init__(self, message: str, result: Optional[Result] = None):
        super().__init__(message)
        self.result = result


class SessionStopped(KeyboardInterrupt):
    """A KeyboardInterrupt that stopped a session, raised once benchrun has recorded the
    run under way as aborted and ended; result holds the runs up to there."""

    result: Result

    def __init__(self, result: Result):
        super().__init__(f"session stopped: {result.verdict}, benchrun exit status {result.status}")
        self.result = result


@dataclass
class Result:
    """What a session's plan came to: its runs in order, benchrun's exit status and the
    verdict that stands for (pass, fail, incomplete or aborted), and its console text
    and standard error as it wrote them (undecodable bytes kept as surrogateescape)."""
    runs: List[Run]
    status: int
    verdict: str
    console: str
    errors: str
    arguments: List[str] = field(default_factory=list)

    @property
    def passed(self) -> bool:
        """The plan's verdict is pass."""
        return self.verdict == "pass"

    @property
    def lines(self) -> List[Line]:
        """The result lines of all its runs, in order."""
        return [line for run in self.runs for line in run.lines]

    @property
    def failed_lines(self) -> List[Line]:
        """Those of its result lines that failed."""
        return [line for line in self.lines if not line.passed]


def find_benchrun(program: Union[str, os.PathLike[str], None] = None) -> str:
    """The benchrun to run: program if given, else the BENCHSOURCE_BENCHRUN setting, else
    the one beside the library BENCHSOURCE_LIBRARY names (a build tree holds both), else
    the one installed beside this package (PREFIX/bin next to PREFIX/lib/python3/...),
    else benchrun on PATH. A path is made absolute, as benchrun may run in another folder."""
    given = os.fspath(program) if program else os.environ.get(PROGRAM_VARIABLE)
    if given:
        return os.path.abspath(given) if os.sep in given else given
    tried = [PROGRAM_VARIABLE + " (unset)"]
    candidates = []
    library = os.environ.get(LIBRARY_VARIABLE)
    if library:
        candidates.append(Path(library).absolute().parent / "benchrun")
    package = Path(__file__).resolve().parent
    if package.parent.name in ("dist-packages", "site-packages") and len(package.parents) > 3:
        candidates.append(package.parents[3] / "bin" / "benchrun")
    for candidate in candidates:
        if os.access(candidate, os.X_OK):
            return str(candidate)
        tried.append(str(candidate))
    found = shutil.which("benchrun")
    if found:
        return found
    tried.append("benchrun on PATH")
    raise SessionError("benchrun not found; tried " + ", ".join(tried))


class Session:
    """The tests of one unit on the instrument with ID board, as benchrun runs them.

    operator defaults to benchrun's (the login name); meter sets BENCHSOURCE_METER (a
    meter URL); env adds settings over this process's environment (BENCHSOURCE_RESULTS,
    BENCHSOURCE_STATION, ...); cwd is where benchrun runs, so where its CSV files and the
    default results store go; program names benchrun (see find_benchrun). process is the
    running benchrun while run() is under way, else None."""

    board: int
    unit: str
    operator: Optional[str]
    meter: Optional[str]
    program: Union[str, os.PathLike[str], None]
    env: Dict[str, str]
    cwd: Union[str, os.PathLike[str], None]
    process: Optional[subprocess.Popen[bytes]]

    def __init__(self, board: int = 0, *, unit: str, operator: Optional[str] = None, meter: Optional[str] = None,
                 program: Union[str, os.PathLike[str], None] = None, env: Optional[Mapping[str, str]] = None,
                 cwd: Union[str, os.PathLike[str], None] = None):
        self.board = int(board)
        self.unit = unit
        self.operator = operator
        self.meter = meter
        self.program = program
        self.env = dict(env or {})
        self.cwd = cwd
        self.process = None

    def arguments(self, plan: str, events_fd: int) -> List[str]:
        """benchrun's command line for the plan, its events written to descriptor events_fd."""
        arguments = [find_benchrun(self.program), "-b", str(self.board), "--unit", self.unit]
        if self.operator is not None:
            arguments += ["--operator", self.operator]
        return arguments + ["--plan", plan, "--events", f"fd:{events_fd}"]

    def environment(self) -> Dict[str, str]:
        """benchrun's environment: this process's, with env and meter over it."""
        environment = dict(os.environ)
        environment.update(self.env)
        if self.meter is not None:
            environment[METER_VARIABLE] = self.meter
        return environment

    def run(self, plan: Union[str, Iterable[str]] = "basic", on_event: Optional[EventCallback] = None) -> Result:
        """Runs the plan ("basic", "output:10", "warmup:CYCLES:SECONDS", or several, comma
        separated or as a list) and returns its Result; on_event gets every event as it
        happens, while benchrun still runs.

        A KeyboardInterrupt (Ctrl-C) sends benchrun SIGINT, waits while it records the run
        under way as aborted and ends, then raises SessionStopped (a KeyboardInterrupt)
        with the result; a second one kills it. An exception from on_event stops benchrun
        the same way with SIGTERM and is raised once benchrun has ended."""
        plan_text = plan if isinstance(plan, str) else ",".join(plan)
        collector = RunCollector()
        read_end, write_end = os.pipe()
        try:
            arguments = self.arguments(plan_text, write_end)
            with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
                try:
                    # A session of its own: a Ctrl-C at the terminal reaches this process only,
                    # which passes on exactly one SIGINT (a second would end benchrun outright).
                    self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=output, stderr=errors,
                                                    env=self.environment(), cwd=self.cwd, pass_fds=(write_end,),
                                                    start_new_session=True)
                except OSError as error:
                    raise SessionError(f"cannot run {arguments[0]}: {error}") from None
                os.close(write_end)
                write_end = -1
                try:
                    stopped = self._follow(EventReader(read_end), collector, on_event)
                finally:
                    status = self.process.wait()
                    self.process = None
                result = Result(collector.runs, status, VERDICTS.get(status, ""), _text(output), _text(errors),
                                arguments)
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if stopped:
            result.verdict = result.verdict or "aborted"
            raise SessionStopped(result)
        if status == EXIT_USAGE:
            raise SessionError(f"benchrun refused its arguments: {result.errors.strip()}", result)
        if not result.verdict:
            raise SessionError(f"benchrun ended with status {status}: {result.errors.strip()}", result)
        return result

    def _follow(self, reader: EventReader, collector: RunCollector, on_event: Optional[EventCallback]) -> bool:
        """Takes the events to the feed's end; true when a KeyboardInterrupt stopped it."""
        try:
            for event in reader:
                collector.add(event)
                if on_event is not None:
                    on_event(event)
            return False
        except KeyboardInterrupt:
            self._signal(signal.SIGINT)
            try:
                # The aborted run's end is still to come: the callback sees it too.
                for event in reader:
                    collector.add(event)
                    if on_event is not None:
                        on_event(event)
            except KeyboardInterrupt:
                self._signal(signal.SIGKILL)
            return True
        except BaseException:
            self._signal(signal.SIGTERM)
            _drain(reader, collector)
            raise

    def _signal(self, number: int) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(number)


def _drain(reader: EventReader, collector: RunCollector) -> None:
    """Reads the feed to its end, so that benchrun need not wait on its reader."""
    while True:
        try:
            for event in reader:
                collector.add(event)
            return
        except FeedError:
            continue


def _text(stream: IO[bytes]) -> str:
    stream.seek(0)
    return stream.read().decode("utf-8", "surrogateescape")
