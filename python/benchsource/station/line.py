"""The line: every station recording into one PostgreSQL server, live. The runs of
benchtool and benchrun with BENCHSOURCE_LINE=on announce their start, progress and
verdict there (NOTIFY benchsource_line, a small JSON object each); the station LISTENs
with psycopg2, its connection's socket on the asyncio loop, and tells each browser's
line page. What a station last did and its yield today come from the store's runs,
read when the page loads and when a run ends."""
from __future__ import annotations

import asyncio
import datetime
import json
from typing import Any, Dict, List, Optional, Set, Tuple

from ..results import Store, StoreError
from .runs import Watcher, sse

CHANNEL = "benchsource_line"
EVENTS = ("run_begin", "progress", "run_end")
VERDICTS = ("pass", "fail", "incomplete", "aborted")
TEXTS = ("station", "unit", "operator", "run", "kind", "started", "group", "time", "verdict", "ended", "record")
NUMBERS = ("selector", "done", "due", "lines", "passed", "failed")
MOST_TEXT = 200  # characters of a text an announcement may carry (they send at most 120 bytes)
RECONNECT = 5.0  # seconds between tries to listen again after the server went away


def is_server(location: str) -> bool:
    return location.startswith(("postgresql://", "postgres://"))


def announcement(payload: str) -> Optional[Dict[str, Any]]:
    """An announcement's fields, or None for a payload that is not one: any client of
    the server may notify the channel, so each field is checked for what it must be."""
    try:
        data = json.loads(payload)
    except ValueError:
        return None
    if not isinstance(data, dict) or data.get("v") != 1 or data.get("event") not in EVENTS:
        return None
    taken: Dict[str, Any] = {"event": data["event"]}
    for key in TEXTS:
        value = data.get(key, "")
        if not isinstance(value, str):
            return None
        taken[key] = value[:MOST_TEXT]
    for key in NUMBERS:
        value = data.get(key, 0)
        if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value < 1 << 53:
            return None
        taken[key] = value
    if not taken["station"] or (taken["event"] == "run_end" and taken["verdict"] not in VERDICTS):
        return None
    return taken


def _day_bounds(today: datetime.date) -> Tuple[str, str]:
    # Times are ISO 8601 UTC text: a day's runs start from its date on, before the next's.
    return today.isoformat(), (today + datetime.timedelta(days=1)).isoformat()


def read_store(location: str, station: Optional[str] = None,
               today: Optional[datetime.date] = None) -> Tuple[Dict[str, Dict[str, Any]], Dict[str, Dict[str, int]]]:
    """Each station's latest run and its verdicts today (of one station, or of all)."""
    today = today or datetime.datetime.now(datetime.timezone.utc).date()
    where, parameters = ("station = ?", [station]) if station is not None else ("1 = 1", [])
    with Store(location) as store:
        latest = store._query(
            "SELECT DISTINCT ON (station) station, unit, operator, kind, selector, verdict, started, ended, id"
            f" FROM run WHERE {where} ORDER BY station, started DESC, ended DESC, id DESC", parameters)
        counts = store._query(
            f"SELECT station, verdict, count(*) FROM run WHERE {where} AND started >= ? AND started < ?"
            " GROUP BY station, verdict", [*parameters, *_day_bounds(today)])
    runs = {str(row[0]): {"unit": str(row[1]), "operator": str(row[2]), "kind": str(row[3]), "selector": int(row[4]),
                          "verdict": str(row[5]), "started": str(row[6]), "ended": str(row[7]), "run": str(row[8])}
            for row in latest}
    yields: Dict[str, Dict[str, int]] = {}
    for name, verdict, count in counts:
        yields.setdefault(str(name), {})[str(verdict)] = int(count)
    return runs, yields


def yield_of(counts: Dict[str, int]) -> Dict[str, Any]:
    judged = counts.get("pass", 0) + counts.get("fail", 0)
    shown: Dict[str, Any] = {verdict: counts.get(verdict, 0) for verdict in VERDICTS}
    shown["percent"] = round(100.0 * counts.get("pass", 0) / judged, 1) if judged else None
    return shown


def idle_state(name: str) -> Dict[str, Any]:
    return {"station": name, "state": "idle", "unit": "", "operator": "", "kind": "", "selector": 0, "run": "",
            "started": "", "group": "", "done": 0, "due": 0, "verdict": "", "ended": "", "time": "",
            "yield": yield_of({})}


class Line:
    """The stations of the line as last heard, and the browsers watching them."""

    def __init__(self, location: str):
        self.location = location
        self.enabled = is_server(location)
        self.stations: Dict[str, Dict[str, Any]] = {}
        self.watchers: Set[Watcher] = set()
        self.listening = False
        self._connection: Any = None
        self._task: Optional[asyncio.Task[None]] = None
        self._stopping = False

    # What the page shows.
    def states(self) -> List[Dict[str, Any]]:
        return [self.stations[name] for name in sorted(self.stations)]

    def watch(self) -> Watcher:
        watcher = Watcher()
        watcher.send(sse("line", self.states()))
        self.watchers.add(watcher)
        return watcher

    def forget(self, watcher: Watcher) -> None:
        self.watchers.discard(watcher)

    def _tell(self, state: Dict[str, Any]) -> None:
        message = sse("station", state)
        for watcher in list(self.watchers):
            watcher.send(message)

    # The store.
    async def refresh(self, station: Optional[str] = None) -> None:
        """Each station's latest run and yield today from the store (one station's, or all)."""
        if not self.enabled:
            return
        try:
            runs, yields = await asyncio.get_running_loop().run_in_executor(None, read_store, self.location, station)
        except StoreError:
            return  # the server not there (yet): the announcements still come once it is
        for name in set(runs) | set(yields) | ({station} if station else set()):
            state = self.stations.setdefault(name, idle_state(name))
            run = runs.get(name)
            # A run the store has that is newer than what was heard (or all of it, when
            # nothing was): the station did it while this page was not listening.
            if run is not None and state["state"] != "running" and run["ended"] > state["ended"]:
                state.update(run)
                state["group"], state["done"], state["due"] = "", 0, 0
            state["yield"] = yield_of(yields.get(name, {}))
            if station is not None:
                self._tell(state)

    # The announcements.
    def take(self, payload: str) -> None:
        heard = announcement(payload)
        if heard is None:
            return
        name = heard["station"]
        state = self.stations.setdefault(name, idle_state(name))
        for key in ("unit", "operator", "run", "kind", "selector", "started", "group", "done", "due", "time"):
            state[key] = heard[key]
        if heard["event"] == "run_end":
            state.update(state="idle", verdict=heard["verdict"], ended=heard["ended"])
            asyncio.get_running_loop().create_task(self.refresh(name))  # its yield, with this run
        else:
            state["state"] = "running"
        self._tell(state)

    def _readable(self) -> None:
        connection = self._connection
        try:
            connection.poll()
        except Exception:  # psycopg2.Error: the server went away
            self._drop()
            return
        while connection.notifies:
            self.take(connection.notifies.pop(0).payload)

    def _listen(self) -> Any:
        import psycopg2  # Debian's python3-psycopg2, as the store's reader needs it
        connection = psycopg2.connect(self.location, application_name="benchstation line")
        connection.autocommit = True
        with connection.cursor() as cursor:
            cursor.execute("LISTEN " + CHANNEL)
        return connection

    def _drop(self) -> None:
        if self._connection is not None:
            asyncio.get_running_loop().remove_reader(self._connection.fileno())
            try:
                self._connection.close()
            except Exception:
                pass
        self._connection = None
        self.listening = False
        if not self._stopping:
            self._task = asyncio.get_running_loop().create_task(self._keep_listening(RECONNECT))

    async def _keep_listening(self, delay: float = 0.0) -> None:
        """Listens (again): what was missed meanwhile is read from the store."""
        loop = asyncio.get_running_loop()
        await asyncio.sleep(delay)
        while not self._stopping:
            try:
                self._connection = await loop.run_in_executor(None, self._listen)
            except Exception:  # ImportError or psycopg2.Error: tried again in a while
                await asyncio.sleep(RECONNECT)
                continue
            loop.add_reader(self._connection.fileno(), self._readable)
            self.listening = True
            await self.refresh()
            return

    def begin(self) -> None:
        if self.enabled:
            self._task = asyncio.get_running_loop().create_task(self._keep_listening())

    async def stop(self) -> None:
        self._stopping = True
        if self._task is not None:
            self._task.cancel()
        if self._connection is not None:
            asyncio.get_running_loop().remove_reader(self._connection.fileno())
            self._connection.close()
            self._connection = None
        for watcher in list(self.watchers):
            watcher.close()
        self.watchers.clear()
