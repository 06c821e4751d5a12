"""The bench's runs: one benchrun per run, its events on a pipe, one run at a time on the
bench's one meter (first come, first served), and every watcher told each change."""
from __future__ import annotations

import asyncio
import collections
import json
import os
import secrets
import signal
import time
from dataclasses import dataclass, field
from typing import Any, Deque, Dict, List, Optional, Set

from ..events import FeedError, parse_event
from ..session import VERDICTS, find_benchrun
from .settings import Settings

# How many finished runs stay in memory for their pages (the store keeps them all).
KEPT_JOBS = 20
# A watcher this far behind is dropped; its browser reconnects and is sent the run again.
WATCHER_BACKLOG = 20000
STOP_WAIT = 30.0  # seconds a stopped benchrun has to record its run before it is killed
CONSOLE_LINES = 5000


class Watcher:
    """One browser's stream: the messages for it, in order, and whether it fell behind."""

    def __init__(self) -> None:
        self.queue: asyncio.Queue[Optional[str]] = asyncio.Queue()
        self.dropped = False

    def send(self, message: str) -> None:
        if self.dropped:
            return
        if self.queue.qsize() >= WATCHER_BACKLOG:
            self.dropped = True
            self.queue.put_nowait(None)
            return
        self.queue.put_nowait(message)

    def close(self) -> None:
        self.queue.put_nowait(None)


def sse(kind: str, data: Any) -> str:
    """One server-sent event (the data as one line of JSON)."""
    return f"event: {kind}\ndata: {json.dumps(data, separators=(',', ':'))}\n\n"


@dataclass
class Job:
    """One benchrun of a unit's plan on a board, queued, running or done."""
    id: str
    board: int
    unit: str
    operator: str
    plan: str
    queued: float = field(default_factory=time.time)
    state: str = "queued"  # queued, running, done
    verdict: str = ""  # pass, fail, incomplete, aborted, error; "" until done
    status: Optional[int] = None  # benchrun's exit status
    runs: List[Dict[str, Any]] = field(default_factory=list)  # id, kind, selector, verdict of each run
    group: str = ""  # the group under way: its title
    due: int = 0
    done: int = 0
    group_started: float = 0.0
    passed: int = 0
    failed: int = 0
    events: List[str] = field(default_factory=list)  # every feed line so far, as sent to its pages
    console: Deque[str] = field(default_factory=lambda: collections.deque(maxlen=CONSOLE_LINES))
    abort: bool = False
    process: Optional[asyncio.subprocess.Process] = None
    watchers: Set[Watcher] = field(default_factory=set)

    def left(self) -> Optional[float]:
        """Seconds the group under way has still to go, from its rate so far."""
        if self.state != "running" or not self.done or not self.due or self.done >= self.due:
            return None
        elapsed = time.monotonic() - self.group_started
        return elapsed / self.done * (self.due - self.done)

    def summary(self) -> Dict[str, Any]:
        left = self.left()
        return {"id": self.id, "board": self.board, "unit": self.unit, "operator": self.operator, "plan": self.plan,
                "state": self.state, "verdict": self.verdict, "status": self.status, "runs": self.runs,
                "group": self.group, "due": self.due, "done": self.done, "passed": self.passed,
                "failed": self.failed, "left": None if left is None else round(left)}


class Station:
    """The boards, the queue for the meter, and the runs in memory."""

    def __init__(self, settings: Settings, boards: List[int]):
        self.settings = settings
        self.boards = boards
        self.jobs: Dict[str, Job] = {}
        self.last: Dict[int, Job] = {}  # each board's latest job
        self.queue: Deque[Job] = collections.deque()
        self.running: Optional[Job] = None
        self.watchers: Set[Watcher] = set()  # of the station page
        self._wake = asyncio.Event()
        self._stopping = False
        self._worker: Optional[asyncio.Task[None]] = None
        self.program = find_benchrun(settings.benchrun or None)

    # What the pages show.
    def board_states(self) -> List[Dict[str, Any]]:
        states = []
        for board in self.boards:
            job = self.last.get(board)
            states.append({"board": board, "job": job.summary() if job else None,
                           "position": self.position(job) if job else None})
        return states

    def position(self, job: Job) -> Optional[int]:
        """A queued job's place in the queue, from 1."""
        return next((index + 1 for index, queued in enumerate(self.queue) if queued is job), None)

    def tell_station(self) -> None:
        message = sse("boards", self.board_states())
        for watcher in list(self.watchers):
            watcher.send(message)

    def tell_job(self, job: Job, message: str) -> None:
        for watcher in list(job.watchers):
            watcher.send(message)

    def tell_state(self, job: Job) -> None:
        self.tell_job(job, sse("state", job.summary()))
        self.tell_station()

    def watch_station(self) -> Watcher:
        watcher = Watcher()
        watcher.send(sse("boards", self.board_states()))
        self.watchers.add(watcher)
        return watcher

    def watch_job(self, job: Job) -> Watcher:
        """A watcher of a job, sent everything so far and then each event as it comes."""
        watcher = Watcher()
        watcher.send(sse("state", job.summary()))
        for message in job.events:
            watcher.send(message)
        if job.state == "done":
            watcher.send(sse("end", job.summary()))
        else:
            job.watchers.add(watcher)
        return watcher

    def forget(self, watcher: Watcher) -> None:
        self.watchers.discard(watcher)
        for job in self.jobs.values():
            job.watchers.discard(watcher)

    # What operators do.
    def start(self, board: int, unit: str, operator: str, plan: str) -> Job:
        """Queues a run of the plan on the board; ValueError when the board is busy."""
        if board not in self.boards:
            raise ValueError(f"no board {board} at this station")
        previous = self.last.get(board)
        if previous is not None and previous.state != "done":
            raise ValueError(f"board {board} is {previous.state}")
        if self._stopping:
            raise ValueError("the station is shutting down")
        job = Job(secrets.token_hex(8), board, unit, operator, plan)
        self.jobs[job.id] = job
        self.last[board] = job
        self.queue.append(job)
        self._trim()
        self._wake.set()
        self.tell_station()
        return job

    def abort(self, job: Job) -> None:
        """A queued job leaves the queue; a running one gets SIGTERM and records its run as aborted."""
        if job.state == "queued" and job in self.queue:
            self.queue.remove(job)
            self._finish(job, None, "aborted")
        elif job.state == "running" and job.process is not None and not job.abort:
            job.abort = True
            _signal(job.process, signal.SIGTERM)
            self.tell_state(job)

    def _trim(self) -> None:
        done = [job for job in self.jobs.values() if job.state == "done" and self.last.get(job.board) is not job]
        for job in done[:max(0, len(done) - KEPT_JOBS)]:
            del self.jobs[job.id]

    # The meter's queue.
    def begin(self) -> None:
        self._worker = asyncio.get_running_loop().create_task(self._work())

    async def _work(self) -> None:
        while not self._stopping:
            if not self.queue:
                self._wake.clear()
                await self._wake.wait()
                continue
            job = self.queue.popleft()
            self.running = job
            try:
                await self._run(job)
            finally:
                self.running = None

    def environment(self, job: Job, events_fd: int) -> Dict[str, str]:
        environment = dict(os.environ)
        environment.pop("BENCHSOURCE_EVENTS", None)
        environment.update(BENCHSOURCE_UNIT=job.unit, BENCHSOURCE_OPERATOR=job.operator,
                           BENCHSOURCE_STATION=self.settings.name, BENCHSOURCE_RESULTS=self.settings.store_location,
                           BENCHSOURCE_EVENTS=f"fd:{events_fd}", BENCHSOURCE_PROGRESS="off")
        if self.settings.store_location.startswith(("postgresql://", "postgres://")):
            environment.setdefault("BENCHSOURCE_LINE", "on")  # the line page hears the run
        if self.settings.meter:
            environment["BENCHSOURCE_METER"] = self.settings.meter
        if self.settings.meter_model:
            environment["BENCHSOURCE_METER_MODEL"] = self.settings.meter_model
        return environment

    async def _run(self, job: Job) -> None:
        """Runs benchrun for the job and follows its feed and its console to their ends."""
        read_end, write_end = os.pipe()
        # The serial is one argument word of its own ("--unit=..."), so that no text of
        # an operator's can read as an option; the settings go in the environment.
        arguments = [self.program, "-b", str(job.board), f"--unit={job.unit}", "--plan", job.plan]
        workdir = os.path.abspath(self.settings.workdir)
        try:
            os.makedirs(workdir, exist_ok=True)
            job.process = await asyncio.create_subprocess_exec(
                *arguments, stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.STDOUT, env=self.environment(job, write_end), cwd=workdir,
                pass_fds=(write_end,), start_new_session=True)
        except OSError as error:
            os.close(read_end)
            job.console.append(f"benchstation: cannot run {arguments[0]}: {error}")
            self._finish(job, None, "error")
            return
        finally:
            os.close(write_end)
        job.state = "running"
        self.tell_state(job)
        loop = asyncio.get_running_loop()
        feed = asyncio.StreamReader(limit=1 << 22, loop=loop)
        transport, _ = await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(feed, loop=loop),
                                                    os.fdopen(read_end, "rb", buffering=0))
        try:
            await asyncio.gather(self._follow(job, feed), self._console(job))
            status = await job.process.wait()
        finally:
            transport.close()
        self._finish(job, status, VERDICTS.get(status, "error"))

    async def _console(self, job: Job) -> None:
        assert job.process is not None and job.process.stdout is not None
        async for raw in job.process.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            job.console.append(text)
            self.tell_job(job, sse("console", text))

    async def _follow(self, job: Job, feed: asyncio.StreamReader) -> None:
        number = 0
        while True:
            raw = await feed.readline()
            if not raw:
                return
            number += 1
            text = raw.decode("utf-8", "surrogateescape").rstrip("\r\n")
            if not text.strip():
                continue
            try:
                event = parse_event(text, number)
            except FeedError as error:
                job.console.append(f"benchstation: {error}")
                continue
            if event is None:
                continue
            data = json.loads(text)
            self._take(job, data)
            message = sse("feed", data)
            job.events.append(message)
            self.tell_job(job, message)

    def _take(self, job: Job, data: Dict[str, Any]) -> None:
        """What an event changes of the job's state on the station page."""
        kind = data["event"]
        if kind == "run_begin":
            job.runs.append({"id": data["run"], "kind": data["kind"], "selector": data["selector"], "verdict": ""})
        elif kind == "group_begin":
            job.group, job.due, job.done, job.group_started = data["title"], data["due"], 0, time.monotonic()
        elif kind == "reading":
            job.done, job.due = data["index"] + 1, max(job.due, data["due"])
        elif kind == "line":
            if data["passed"]:
                job.passed += 1
            else:
                job.failed += 1
            return self.tell_station()
        elif kind == "run_end":
            for run in job.runs:
                if run["id"] == data["run"]:
                    run["verdict"] = data["verdict"]
        else:
            return None
        self.tell_station()
        return None

    def _finish(self, job: Job, status: Optional[int], verdict: str) -> None:
        job.state, job.status, job.verdict, job.process = "done", status, verdict, None
        job.group = ""
        summary = job.summary()
        self.tell_job(job, sse("end", summary))
        for watcher in list(job.watchers):
            watcher.close()
        job.watchers.clear()
        self.tell_station()

    async def stop(self) -> None:
        """The station's shutdown: the queue emptied, the run under way stopped with
        SIGTERM so that it is recorded as aborted, and every watcher let go."""
        self._stopping = True
        while self.queue:
            self._finish(self.queue.popleft(), None, "aborted")
        job = self.running
        if job is not None and job.process is not None:
            job.abort = True
            _signal(job.process, signal.SIGTERM)
            try:
                await asyncio.wait_for(asyncio.shield(job.process.wait()), STOP_WAIT)
            except asyncio.TimeoutError:
                _signal(job.process, signal.SIGKILL)
        self._wake.set()
        if self._worker is not None:
            try:
                await asyncio.wait_for(self._worker, STOP_WAIT)
            except (asyncio.TimeoutError, asyncio.CancelledError):
                pass
        for watcher in list(self.watchers):
            watcher.close()
        self.watchers.clear()


def _signal(process: asyncio.subprocess.Process, number: int) -> None:
    if process.returncode is None:
        try:
            process.send_signal(number)
        except ProcessLookupError:
            pass
