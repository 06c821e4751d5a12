#!/usr/bin/env bash
# The host code keeps its floors: no folder includes one above it, and no files include
# or call each other in a loop.
set -euo pipefail
exec python3 "$SOURCE_DIR/tests/scripts/structure.py" "$SOURCE_DIR" "$BUILD_DIR"/CMakeFiles/floor_*.dir
