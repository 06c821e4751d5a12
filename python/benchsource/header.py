"""The enumerations of the C header bench_source.h, read from the header itself so that
the names and values have one source of truth."""
import os
import re
import sys
from pathlib import Path
from typing import Dict, List, Union

HEADER_NAME = "bench_source.h"
_PACKAGE_DIR = Path(__file__).resolve().parent

_ENUM = re.compile(r"typedef\s+enum\s*\{([^}]*)\}\s*(\w+)\s*;")
_MEMBER = re.compile(r"^\s*(\w+)\s*=\s*(-?\d+)\s*$")
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)


def header_candidates() -> List[Path]:
    """Where the header may be: installed beside the package, in the source tree the
    package sits in, or among the system's headers."""
    prefixes = [sys.prefix, "/usr/local", "/usr"]
    return [_PACKAGE_DIR / HEADER_NAME, _PACKAGE_DIR.parent.parent / "source" / HEADER_NAME] + [
        Path(prefix) / "include" / HEADER_NAME for prefix in dict.fromkeys(prefixes)
    ]


def find_header() -> Path:
    """The first of header_candidates() that is a file; FileNotFoundError naming them all when none is."""
    tried = header_candidates()
    for path in tried:
        if path.is_file():
            return path
    raise FileNotFoundError(f"{HEADER_NAME} not found; tried: " + ", ".join(map(str, tried)))


def parse_enums(text: str) -> Dict[str, Dict[str, int]]:
    """{enum type name: {member name: value}} for every typedef'd enum with explicit values."""
    enums: Dict[str, Dict[str, int]] = {}
    for body, name in _ENUM.findall(_COMMENT.sub("", text)):
        members: Dict[str, int] = {}
        for item in body.split(","):
            if not item.strip():
                continue
            match = _MEMBER.match(item)
            if match is None:
                raise ValueError(f"{HEADER_NAME}: enum {name}: cannot read '{item.strip()}'")
            members[match.group(1)] = int(match.group(2))
        enums[name] = members
    return enums


def read_enums(path: Union[str, "os.PathLike[str]", None] = None) -> Dict[str, Dict[str, int]]:
    """parse_enums of the header at path, or of the one find_header finds."""
    return parse_enums(Path(path or find_header()).read_text(encoding="utf-8"))
