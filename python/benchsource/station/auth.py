"""Who may use the station: an access token off 127.0.0.1 (a login cookie, or a bearer
token for scripts), a CSRF token on every POST, and the checks of operator texts."""
from __future__ import annotations

import hashlib
import hmac
import os
import secrets
from pathlib import Path
from typing import Optional

COOKIE = "benchstation"
MAX_TEXT = 64


class TokenError(RuntimeError):
    """The access-token file is missing, unreadable, or open to others."""


def write_token(path: Path) -> str:
    """A new random token in a file of mode 0600 (replacing the old one); the token."""
    token = secrets.token_urlsafe(32)
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".new")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "w", encoding="ascii") as stream:
        os.fchmod(stream.fileno(), 0o600)
        stream.write(token + "\n")
    os.replace(temporary, path)
    return token


def read_token(path: Path) -> str:
    try:
        info = path.stat()
        text = path.read_text(encoding="ascii").strip()
    except (OSError, UnicodeDecodeError) as error:
        raise TokenError(f"cannot read the access token {path}: {error}; benchstation --init writes one") from None
    if info.st_mode & 0o077:
        raise TokenError(f"the access token {path} is readable by others (mode {info.st_mode & 0o777:o}, wants 600)")
    if len(text) < 16:
        raise TokenError(f"the access token in {path} is too short; benchstation --init writes one")
    return text


class Guard:
    """The station's access rules. token None: nobody is asked (127.0.0.1)."""

    def __init__(self, token: Optional[str]):
        self.token = token
        self._secret = secrets.token_bytes(32)  # this process's: a restart asks for a new login
        self.cookie_value = self._sign("cookie") if token is not None else ""

    def _sign(self, what: str) -> str:
        key = (self.token or "").encode() + self._secret
        return hmac.new(key, what.encode(), hashlib.sha256).hexdigest()

    def login(self, given: str) -> bool:
        return self.token is not None and hmac.compare_digest(given.encode(), self.token.encode())

    def allowed(self, cookie: Optional[str], authorization: Optional[str]) -> bool:
        """The request carries the login cookie or the bearer token (always, when open)."""
        if self.token is None:
            return True
        if cookie and hmac.compare_digest(cookie.encode(), self.cookie_value.encode()):
            return True
        if authorization and authorization.startswith("Bearer "):
            return self.login(authorization[len("Bearer "):].strip())
        return False

    def csrf(self, cookie: Optional[str]) -> str:
        """The CSRF token of the forms of a browser with this cookie (none before login)."""
        return self._sign("csrf:" + (cookie or ""))

    def csrf_ok(self, cookie: Optional[str], given: str) -> bool:
        return hmac.compare_digest(given.encode(), self.csrf(cookie).encode())


def check_text(value: str, what: str) -> Optional[str]:
    """Why an operator's text (a serial, a name) is refused, or None: it is kept verbatim."""
    if not value:
        return f"the {what} is empty"
    if len(value) > MAX_TEXT:
        return f"the {what} is longer than {MAX_TEXT} characters"
    if not value.isprintable():
        return f"the {what} holds a character that is not printable"
    return None
