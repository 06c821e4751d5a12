"""The enumerations of the C header bench_source.h, read from the header itself so that
the names and values have one source of truth; _header.py holds them as generated from it,
so that the package needs no header to import."""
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


def render_module(enums: Dict[str, Dict[str, int]], header: str,
                  module: str = "python/benchsource/_header.py") -> str:
    """The text of _header.py (of module, from the header at the source tree's path
    header): the enumerations as data, so that the package imports with the runtime
    library alone, without the header installed."""
    lines = [
        f'"""The enumerations of {Path(header).name}, generated from {header} by',
        "benchsource/header.py; do not edit. After a change of the header:",
        "",
        f"    python3 python/benchsource/header.py {header} {module}",
        '"""',
        "from typing import Dict",
        "",
        "ENUMS: Dict[str, Dict[str, int]] = {",
    ]
    for name, members in enums.items():
        lines.append(f"    {name!r}: {{")
        lines.extend(f"        {member!r}: {value}," for member, value in members.items())
        lines.append("    },")
    lines.append("}")
    return "\n".join(lines) + "\n"


def _tree_path(path: str, tree: Path, folder: str) -> str:
    """path relative to the source tree, or as FOLDER/NAME when it lies outside it."""
    resolved = Path(path).resolve()
    if resolved.is_relative_to(tree):
        return resolved.relative_to(tree).as_posix()
    return f"{folder}/{resolved.name}"


def main(argv: List[str]) -> int:
    """header.py [--check] HEADER MODULE: writes MODULE from HEADER, or with --check says
    whether MODULE is what HEADER gives."""
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if len(argv) != 2:
        print("usage: header.py [--check] HEADER MODULE", file=sys.stderr)
        return 2
    header, module = argv
    # Both named by their paths in the source tree: source/bench_source.h, python/benchsource/_header.py.
    tree = _PACKAGE_DIR.parent.parent
    text = render_module(read_enums(header), _tree_path(header, tree, "source"), _tree_path(module, tree, "python/benchsource"))
    if not check:
        Path(module).write_text(text, encoding="utf-8")
        return 0
    if Path(module).read_text(encoding="utf-8") != text:
        print(f"{module} is not what {header} gives: run python3 python/benchsource/header.py {header} {module}",
              file=sys.stderr)
        return 1
    print(f"ok: {module} holds the enumerations of {header}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
