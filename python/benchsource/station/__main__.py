"""benchstation: serves the station of one bench until SIGTERM or Ctrl-C."""
from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import List, Optional, Sequence

from aiohttp import web

from .app import make_app
from .auth import Guard, TokenError, read_token, write_token
from .runs import Station
from .settings import SettingsError, load

EXIT_USAGE = 2


def found_boards() -> List[int]:
    """The instrument IDs that answer, probed in a process of its own."""
    done = subprocess.run([sys.executable, "-m", "benchsource.station.probe"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)
    lines = done.stdout.strip().splitlines()
    try:
        boards = json.loads(lines[-1]) if done.returncode == 0 and lines else []
    except ValueError:
        boards = []
    return [int(board) for board in boards if isinstance(board, int)]


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        settings, arguments = load(argv)
    except SettingsError as error:
        print(f"benchstation: {error}", file=sys.stderr)
        return EXIT_USAGE
    token_file = Path(settings.token_file)
    if arguments.init:
        print(f"benchstation: a new access token is in {token_file} (mode 0600); it is shown this once:")
        print(write_token(token_file))
        return 0
    token: Optional[str] = None
    if not settings.open:
        try:
            token = read_token(token_file)
        except TokenError as error:
            print(f"benchstation: listening on {settings.host} asks every browser for the access token, "
                  f"and there is none: {error}", file=sys.stderr)
            return EXIT_USAGE
    boards = settings.boards if settings.boards is not None else found_boards()
    try:
        station = Station(settings, boards)
    except RuntimeError as error:
        print(f"benchstation: {error}", file=sys.stderr)
        return EXIT_USAGE
    app = make_app(settings, station, Guard(token))
    shown = f"[{settings.host}]" if ":" in settings.host else settings.host
    print(f"benchstation: {settings.name}, boards {', '.join(map(str, boards)) or 'none'}, "
          f"on http://{shown}:{settings.port}/", flush=True)
    web.run_app(app, host=settings.host, port=settings.port, print=lambda *_: None, access_log=None, shutdown_timeout=40)
    return 0


if __name__ == "__main__":
    sys.exit(main())
