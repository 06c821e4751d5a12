"""The station's settings: station.toml (read with tomllib) with the command line over it."""
from __future__ import annotations

import argparse
import importlib
import ipaddress
import os
import socket
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

DEFAULT_LISTEN = "127.0.0.1:8470"
# The one address where nobody is asked to log in: the bench machine's own browser.
OPEN_HOST = "127.0.0.1"
TEXT_KEYS = ("name", "meter", "meter_model", "store", "listen", "token_file", "workdir", "benchrun", "benchresults")


class SettingsError(ValueError):
    """A settings file or flag that cannot be used; the message names it."""


@dataclass
class Settings:
    """What one bench's station serves: its name, boards (instrument IDs; None: those
    found), the meter, the results store, where it listens and its access-token file."""
    name: str = field(default_factory=socket.gethostname)
    boards: Optional[List[int]] = None
    meter: str = ""  # BENCHSOURCE_METER for the runs; "" leaves the bench's default
    meter_model: str = ""
    store: str = "data/results.sqlite"  # a SQLite path (below workdir) or a postgresql:// URL
    listen: str = DEFAULT_LISTEN
    token_file: str = "station.token"
    workdir: str = "."  # where benchrun runs: its CSV files, the default store
    benchrun: str = ""  # the program; "" finds it as benchsource.session does
    benchresults: str = ""

    @property
    def host(self) -> str:
        return split_listen(self.listen)[0]

    @property
    def port(self) -> int:
        return split_listen(self.listen)[1]

    @property
    def open(self) -> bool:
        """No login asked: the station listens on 127.0.0.1 only."""
        return self.host == OPEN_HOST

    @property
    def store_location(self) -> str:
        if self.store.startswith(("postgresql://", "postgres://")):
            return self.store
        return str((Path(self.workdir) / self.store).absolute())


def split_listen(listen: str) -> Tuple[str, int]:
    """HOST:PORT (an IPv6 host in brackets) as (host, port)."""
    host, colon, port = listen.rpartition(":")
    host = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    try:
        number = int(port)
        ipaddress.ip_address(host)
    except ValueError:
        raise SettingsError(f"listen address {listen!r} is not IP:PORT") from None
    if not colon or not 0 < number < 65536:
        raise SettingsError(f"listen address {listen!r} is not IP:PORT")
    return host, number


def parse_boards(value: Any) -> Optional[List[int]]:
    """Instrument IDs as a list or comma-separated text; empty: those found."""
    items = value.split(",") if isinstance(value, str) else value
    if not isinstance(items, list):
        raise SettingsError("boards is a list of instrument IDs")
    boards: List[int] = []
    for item in items:
        text = str(item).strip()
        if not text:
            continue
        if not text.isdigit() or not 0 <= int(text) <= 15:
            raise SettingsError(f"board {text!r} is not an instrument ID from 0 to 15")
        if int(text) not in boards:
            boards.append(int(text))
    return boards or None


def read_file(path: Path) -> Dict[str, Any]:
    try:
        # The package's annotations are checked for Python 3.9, which has no tomllib.
        tomllib = importlib.import_module("tomllib")
    except ImportError:
        raise SettingsError("reading station.toml needs Python 3.11 (tomllib)") from None
    try:
        with open(path, "rb") as stream:
            data: Dict[str, Any] = tomllib.load(stream)
    except OSError as error:
        raise SettingsError(f"cannot read {path}: {error.strerror}") from None
    except tomllib.TOMLDecodeError as error:
        raise SettingsError(f"{path}: {error}") from None
    return data


def from_mapping(data: Dict[str, Any], settings: Settings) -> Settings:
    for key, value in data.items():
        if key == "boards":
            settings.boards = parse_boards(value)
        elif key in TEXT_KEYS:
            if not isinstance(value, str):
                raise SettingsError(f"{key} is a text")
            setattr(settings, key, value)
        else:
            raise SettingsError(f"unknown setting {key!r}")
    return settings


def parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="benchstation", description="The operator station of one bench.")
    parser.add_argument("--config", metavar="FILE", help="settings file (default: station.toml when present)")
    parser.add_argument("--name", help="the station's name (default: the host name)")
    parser.add_argument("--boards", help="instrument IDs, comma-separated (default: those found)")
    parser.add_argument("--meter", help="the meter's URL (BENCHSOURCE_METER)")
    parser.add_argument("--meter-model", help="its command set (BENCHSOURCE_METER_MODEL)")
    parser.add_argument("--store", help="the results store: a SQLite file or a postgresql:// URL")
    parser.add_argument("--listen", help=f"IP:PORT to listen on (default {DEFAULT_LISTEN})")
    parser.add_argument("--token-file", help="the access-token file (default station.token)")
    parser.add_argument("--workdir", help="where the runs work (CSV files, default store)")
    parser.add_argument("--benchrun", help="the benchrun program")
    parser.add_argument("--benchresults", help="the benchresults program")
    parser.add_argument("--init", action="store_true", help="write a new access token to the token file and print it")
    return parser


def load(argv: Optional[Sequence[str]] = None) -> Tuple[Settings, argparse.Namespace]:
    """The settings of the file (--config, else ./station.toml when there) under the flags."""
    arguments = parser().parse_args(argv)
    settings = Settings()
    config = arguments.config or ("station.toml" if os.path.isfile("station.toml") else None)
    if config:
        from_mapping(read_file(Path(config)), settings)
    flags = {key: getattr(arguments, key) for key in (*TEXT_KEYS, "boards") if getattr(arguments, key) is not None}
    from_mapping(flags, settings)
    split_listen(settings.listen)
    return settings, arguments
