#!/usr/bin/env bash
# The library exports exactly the eight bench_src_* functions and nothing else.
set -euo pipefail
expected="bench_src_calibration
bench_src_close
bench_src_configure
bench_src_init
bench_src_output_offset_voltage
bench_src_output_voltage
bench_src_user_gp_bits
bench_src_voltage_step"
# (The version node's own entry, an absolute symbol named BENCHSOURCE_*, is no export.)
actual=$(nm -D --defined-only "$BENCHSOURCE_LIB" | awk '!($2 == "A" && $3 ~ /^BENCHSOURCE_/) {print $NF}' |
         sed 's/@.*//' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# All eight are functions.
[ "$(nm -D --defined-only "$BENCHSOURCE_LIB" | awk '$2 == "T"' | wc -l)" -eq 8 ]
