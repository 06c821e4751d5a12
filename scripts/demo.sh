#!/usr/bin/env bash
# Builds everything and runs benchtool against the simulator, as an operator would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
build/sim/benchsim --boards 2 --ids 0,1 -- build/benchtool -a -v
