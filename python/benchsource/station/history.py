"""The runs of the results store for the history page, a page at a time: filtered by unit,
station and day, newest first, with the day's yield. Every value is a bound parameter."""
from __future__ import annotations

import datetime
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from ..results import Run, Store, StoreError

PAGE_SIZE = 50
DAY_FORMAT = "%Y-%m-%d"


@dataclass
class Filters:
    unit: str = ""
    station: str = ""
    day: str = ""  # YYYY-MM-DD (UTC)
    page: int = 1

    def query(self, **changes: object) -> Dict[str, str]:
        """These filters (with changes) as the page's query parameters."""
        values = {"unit": self.unit, "station": self.station, "day": self.day, "page": str(self.page)}
        values.update({key: str(value) for key, value in changes.items()})
        return {key: value for key, value in values.items() if value and not (key == "page" and value == "1")}


@dataclass
class Page:
    runs: List[Run]
    total: int
    pages: int
    yield_day: str
    counts: Dict[str, int] = field(default_factory=dict)  # today's verdicts under the unit and station filters

    @property
    def yield_percent(self) -> Optional[float]:
        judged = self.counts.get("pass", 0) + self.counts.get("fail", 0)
        return 100.0 * self.counts.get("pass", 0) / judged if judged else None


def parse_day(text: str) -> Optional[datetime.date]:
    try:
        return datetime.datetime.strptime(text, DAY_FORMAT).date()
    except ValueError:
        return None


def _where(filters: Filters, day: Optional[datetime.date]) -> Tuple[str, List[str]]:
    conditions, parameters = [], []
    for column, value in (("unit", filters.unit), ("station", filters.station)):
        if value:
            conditions.append(f"{column} = ?")
            parameters.append(value)
    if day is not None:
        conditions += ["started >= ?", "started < ?"]
        parameters += [day.isoformat(), (day + datetime.timedelta(days=1)).isoformat()]
    return " AND ".join(conditions) or "1 = 1", parameters


def read(location: str, filters: Filters, today: Optional[datetime.date] = None) -> Page:
    """One page of runs, newest first; an empty page when the store is not there yet."""
    today = today or datetime.datetime.now(datetime.timezone.utc).date()
    try:
        store = Store(location)
    except StoreError:
        return Page([], 0, 1, today.isoformat())
    # The reader's own query helper: it binds the parameters in either engine's style.
    with store:
        where, parameters = _where(filters, parse_day(filters.day))
        total = int(store._query(f"SELECT count(*) FROM run WHERE {where}", parameters)[0][0])
        pages = max(1, -(-total // PAGE_SIZE))
        offset = (min(max(filters.page, 1), pages) - 1) * PAGE_SIZE
        rows = store._query(f"SELECT {store._run_columns} FROM run WHERE {where}"
                            f" ORDER BY run.started DESC, run.ended DESC, run.id DESC LIMIT {PAGE_SIZE} OFFSET {offset}",
                            parameters)
        runs = [store._run(row) for row in rows]
        where, parameters = _where(Filters(filters.unit, filters.station), today)
        counts = {str(verdict): int(count) for verdict, count in
                  store._query(f"SELECT verdict, count(*) FROM run WHERE {where} GROUP BY verdict", parameters)}
    return Page(runs, total, pages, today.isoformat(), counts)

