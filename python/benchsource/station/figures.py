"""The station's figures page: the line's figures (those of the line report) for the period,
station and kind chosen in the browser. What the browser sends is checked here and goes
to benchresults as the value of one argument each, never into a shell or a statement."""
from __future__ import annotations

import datetime
from dataclasses import dataclass
from typing import Mapping, Optional, Tuple

from markupsafe import Markup

from ..line_figures import BUCKETS, KINDS, Figures, FiguresError, Scope, line_view
from ..line_report import body
from .auth import check_text

DEFAULT_DAYS = 30  # the period shown first: the last 30 days


@dataclass(frozen=True)
class Choice:
    since: str
    until: str
    station: str
    kind: str
    by: str

    @property
    def scope(self) -> Scope:
        return Scope(self.kind, self.since, self.until)


def default_choice(today: datetime.date) -> Choice:
    return Choice((today - datetime.timedelta(days=DEFAULT_DAYS)).isoformat(), "", "", "basic", "day")


def day_of(text: str) -> Optional[datetime.date]:
    """A day written YYYY-MM-DD, as the date inputs send it; None for anything else."""
    if len(text) != 10 or not text.isascii():
        return None
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        return None


def choice_of(query: Mapping[str, str], today: datetime.date) -> Tuple[Choice, str]:
    """The choice the query asks for (the defaults where it says nothing), and why it is
    refused ("" when it is not)."""
    default = default_choice(today)
    given = {key: query.get(key, getattr(default, key)) for key in ("since", "until", "station", "kind", "by")}
    choice = Choice(**given)
    for key in ("since", "until"):
        if getattr(choice, key) and day_of(getattr(choice, key)) is None:
            return choice, f"the {key} day is not a date written YYYY-MM-DD"
    if choice.since and choice.until and choice.until <= choice.since:
        return choice, "the period ends before it starts"
    if choice.station and check_text(choice.station, "station"):
        return choice, str(check_text(choice.station, "station"))
    if choice.kind not in KINDS:
        return choice, "the kind is one of " + ", ".join(KINDS)
    if choice.by not in BUCKETS:
        return choice, "the yield is per " + " or ".join(BUCKETS)
    return choice, ""


def figures_body(program: str, store: str, choice: Choice) -> Tuple[Optional[Markup], str]:
    """The figures' part of the page (plots as images: the page allows no inline style),
    or what benchresults said when it has none."""
    try:
        view = line_view(Figures(program, store), choice.scope, [choice.station] if choice.station else [], choice.by)
    except FiguresError as error:
        return None, str(error.args[0])
    return body(view, as_images=True), ""
