#!/usr/bin/env python3
"""The layering of the host code: every folder includes only folders on floors below
its own (or its own), and no two files include each other or call each other in a loop.

usage: structure.py SOURCE_DIR [OBJECT_DIR...]

Includes are read from the sources; calls from the object files in the OBJECT_DIRs (the
floors' objects of a build, build/CMakeFiles/floor_*.dir), matching each file's undefined symbols to the file that
defines them. Prints what breaks the rules and exits 1 then.
"""
import collections
import os
import re
import subprocess
import sys

# Bottom first. A folder may include its own floor's folders only if listed together.
FLOORS = [
    ["base", "trace"],
    ["platform"],
    ["events"],
    ["progress", "results", "feed", "line"],
    ["console"],
    ["link", "dmm"],
    ["meter_api"],  # the voltmeter library, a library of its own on the meter driver
    ["usbio"],
    ["source"],
    ["functional"],
    ["diag"],
    ["tool", "benchrun"],
]
# The run events' listeners: only the programs (tool/) attach them; everything below
# tells its runs as events and never calls a listener itself.
LISTENERS = ["results", "progress", "feed", "line"]
LISTENER_USERS = ["tool", "benchrun"] + LISTENERS
FLOOR = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def source_files(root):
    for folder in FLOOR:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(directory, name)
                    yield os.path.relpath(path, root)


def cycles(graph):
    """Every loop in a directed graph, each once, as a list of nodes."""
    found, state = [], {}

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                found.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, path)
        path.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def check_includes(root):
    problems, graph = [], collections.defaultdict(set)
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as handle:
            text = handle.read()
        for included in INCLUDE.findall(text):
            target_folder = included.split("/")[0]
            if target_folder not in FLOOR:
                continue
            graph[path].add(included)
            own_folder = path.split("/")[0]
            if FLOOR[target_folder] > FLOOR[own_folder]:
                problems.append(f"{path} includes {included}, a floor above it")
            elif target_folder in LISTENERS and own_folder not in LISTENER_USERS:
                problems.append(f"{path} includes {included}, a listener of the run events")
    problems += ["include loop: " + " -> ".join(loop) for loop in cycles(graph)]
    return problems


def symbols(obj):
    out = subprocess.run(["nm", "--defined-only", "-g", obj], capture_output=True, text=True, check=True).stdout
    defined = {line.split()[-1] for line in out.splitlines() if len(line.split()) >= 3}
    out = subprocess.run(["nm", "-u", obj], capture_output=True, text=True, check=True).stdout
    used = {line.split()[-1] for line in out.splitlines() if line.strip()}
    return defined, used


def check_calls(object_dirs):
    objects = []
    for object_dir in object_dirs:
        for directory, _, files in os.walk(object_dir):
            objects += [(object_dir, os.path.join(directory, name)) for name in files if name.endswith(".o")]
    definer, uses = {}, {}
    for object_dir, obj in objects:
        name = os.path.relpath(obj, object_dir)
        defined, used = symbols(obj)
        uses[name] = used
        for symbol in defined:
            definer.setdefault(symbol, name)
    graph = {name: {definer[s] for s in used if s in definer and definer[s] != name} for name, used in uses.items()}
    return ["call loop: " + " -> ".join(loop) for loop in cycles(graph)]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check_includes(sys.argv[1])
    if len(sys.argv) > 2:
        problems += check_calls(sys.argv[2:])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
