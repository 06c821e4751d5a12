#!/usr/bin/env bash
# Builds everything and runs benchtool against the simulator, as an operator would:
# first the board list and the firmware version, then the diagnostics program on
# instrument 0 with a scripted console session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
build/sim/benchsim --boards 2 --ids 0,1 -- build/benchtool -a -v

# The diagnostics session: firmware report (1), a voltmeter reading (17), the basic
# functional tests (7), the output voltage tests of all ranges (8,10) and quit (99).
# The output voltage tests write their CSV files under data/ of the working folder.
session=$'1\n17\n7\n8,10\n99\n'
mkdir -p build/demo
echo
echo "=== benchtool -b 0, typing: $(printf "%s" "$session" | tr "\n" " ")==="
cd build/demo
printf '%s' "$session" | ../sim/benchsim -- ../benchtool -b 0
if [ -d data ]; then echo "CSV results of the output voltage tests: $(pwd)/data"; fi
# Every functional run is recorded in data/results.sqlite; benchresults lists them.
echo
echo "=== benchresults list ==="
../benchresults/benchresults list || [ $? -eq 1 ]  # 1: some run did not pass
# A report of this station's runs with their plots, one self-contained HTML file.
python=/usr/bin/python3  # Debian's, with matplotlib
[ -x "$python" ] || python=python3
PYTHONPATH=../../python "$python" -m benchsource.report --store data/results.sqlite \
  --station "$(hostname)" -o report.html
echo "Report of these runs: $(pwd)/report.html"
