#!/usr/bin/env python3
"""The results store's schema facts (its version, each table's columns in order, the
run's firmware fields) taken from schema.sql, written as the
C++ store's header and the Python package's module benchsource/_schema.py.

usage: schema_facts.py SCHEMA_SQL OUTPUT...          write each OUTPUT (.h or .py)
       schema_facts.py --check SCHEMA_SQL FILE...   exit 1 naming each FILE that differs

The facts are read from SQLite itself (the script run in a database in memory, then its
tables asked for their columns), so that no SQL is parsed here. Standard library only.
"""
import argparse
import sqlite3
import sys
from pathlib import Path
import textwrap
from typing import Dict, List, NamedTuple, Sequence

FIRMWARE_PREFIX = "fw_"
# The tables in the order schema.sql makes them.
TABLES_SQL = "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"


class Facts(NamedTuple):
    version: int
    tables: Dict[str, List[str]]  # table: its columns in order
    firmware: List[str]  # the run's fw_ columns, prefix removed, in order


def read_facts(schema: str) -> Facts:
    db = sqlite3.connect(":memory:")
    try:
        db.executescript(schema)
        (version,) = db.execute("SELECT max(version) FROM schema_version").fetchone()
        tables = {name: [row[1] for row in db.execute(f'PRAGMA table_info("{name}")')]
                  for (name,) in db.execute(TABLES_SQL).fetchall()}
    finally:
        db.close()
    run = tables["run"]
    places = [i for i, column in enumerate(run) if column.startswith(FIRMWARE_PREFIX)]
    # The store reads and binds them as one block of the record's firmware texts.
    if not places or places != list(range(places[0], places[0] + len(places))):
        raise SystemExit("schema_facts: the run table's fw_ columns are not one block")
    return Facts(int(version), tables, [run[i][len(FIRMWARE_PREFIX):] for i in places])


def _cxx_name(*words: str) -> str:
    return "_".join(words).upper()


def cxx_header(facts: Facts) -> str:
    out = ["// Generated from results/schema.sql by results/schema_facts.py at configure time; do not edit.",
           "// Each table's columns in the schema's order, as the store selects and binds them.",
           "#pragma once", "", "#include <array>", "#include <string_view>", "",
           f"inline constexpr int SCHEMA_VERSION = {facts.version};"]
    for table, names in facts.tables.items():
        kind = "".join(word.capitalize() for word in table.split("_")) + "Column"
        quoted = ", ".join(f'"{name}"' for name in names)
        out += ["", f"// {table}",
                f"inline constexpr std::array<std::string_view, {len(names)}> {_cxx_name(table, 'table_columns')} = "
                f"{{{quoted}}};",
                f'inline constexpr const char* {_cxx_name(table, "column_list")} = "{", ".join(names)}";',
                f'inline constexpr const char* {_cxx_name(table, "parameters")} = '
                f'"{", ".join(f"${i + 1}" for i in range(len(names)))}";',
                f"enum {kind} : int {{"]
        out += [f"  {_cxx_name(table, 'column', name)} = {i}," for i, name in enumerate(names)]
        out += ["};"]
    quoted = ", ".join(f'"{name}"' for name in facts.firmware)
    out += ["", "// The run's firmware texts: its fw_ columns, from RUN_COLUMN_FIRST_FIRMWARE on.",
            f"inline constexpr std::array<std::string_view, {len(facts.firmware)}> SCHEMA_FIRMWARE_FIELDS = "
            f"{{{quoted}}};",
            f"inline constexpr int RUN_COLUMN_FIRST_FIRMWARE = {_cxx_name('run', 'column', FIRMWARE_PREFIX + facts.firmware[0])};",
            ""]
    return "\n".join(out)


def _python_tuple(names: Sequence[str], indent: int) -> str:
    items = ", ".join(f'"{name}"' for name in names) + ("," if len(names) == 1 else "")
    lines = textwrap.wrap(items, 100 - indent - 1, break_long_words=False, break_on_hyphens=False)
    return "(" + ("\n" + " " * (indent + 1)).join(lines) + ")"


def python_module(facts: Facts) -> str:
    tables = "".join(f'    "{table}": {_python_tuple(names, 8 + len(table))},\n' for table, names in facts.tables.items())
    return (
        '"""The results store\'s schema facts, generated from results/schema.sql by\n'
        "results/schema_facts.py; do not edit. After a change of the schema:\n\n"
        "    python3 results/schema_facts.py results/schema.sql python/benchsource/_schema.py\n"
        '"""\n'
        "from typing import Dict, Tuple\n\n"
        f"SCHEMA_VERSION = {facts.version}\n"
        "# Each table's columns, in the schema's order.\n"
        f"TABLES: Dict[str, Tuple[str, ...]] = {{\n{tables}}}\n"
        'RUN_COLUMNS = TABLES["run"]\n'
        'RESULT_LINE_COLUMNS = TABLES["result_line"]\n'
        'SWEEP_COLUMNS = TABLES["sweep"]\n'
        f'FIRMWARE_PREFIX = "{FIRMWARE_PREFIX}"\n'
        "# The run's firmware texts: its columns FIRMWARE_PREFIX + name, in order.\n"
        f"FIRMWARE_FIELDS = {_python_tuple(facts.firmware, 18)}\n"
    )


WRITERS = {".h": cxx_header, ".py": python_module}


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare the files with what would be written")
    parser.add_argument("schema", type=Path)
    parser.add_argument("outputs", type=Path, nargs="+")
    options = parser.parse_args(argv)
    facts = read_facts(options.schema.read_text(encoding="utf-8"))
    stale = []
    for output in options.outputs:
        if output.suffix not in WRITERS:
            parser.error(f"{output}: neither .h nor .py")
        text = WRITERS[output.suffix](facts)
        if options.check:
            if not output.is_file() or output.read_text(encoding="utf-8") != text:
                stale.append(output)
        elif not output.is_file() or output.read_text(encoding="utf-8") != text:
            output.parent.mkdir(parents=True, exist_ok=True)
            output.write_text(text, encoding="utf-8")  # only when changed: what includes it is not rebuilt
    for output in stale:
        print(f"{output} is not what {options.schema} says; write it with: python3 {sys.argv[0]} "
              f"{options.schema} {output}", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
