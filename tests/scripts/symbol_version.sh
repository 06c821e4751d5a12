#!/usr/bin/env bash
# Each of the eight functions is bound to the library's version node, BENCHSOURCE_1.0,
# so that clients record the version they were linked against.
set -euo pipefail
expected="bench_src_calibration BENCHSOURCE_1.0
bench_src_close BENCHSOURCE_1.0
bench_src_configure BENCHSOURCE_1.0
bench_src_init BENCHSOURCE_1.0
bench_src_output_offset_voltage BENCHSOURCE_1.0
bench_src_output_voltage BENCHSOURCE_1.0
bench_src_user_gp_bits BENCHSOURCE_1.0
bench_src_voltage_step BENCHSOURCE_1.0"
# objdump -T: ... .text ... SIZE VERSION NAME for each defined dynamic symbol.
actual=$(objdump -T "$BENCHSOURCE_LIB" | awk '$4 == ".text" {print $NF, $(NF-1)}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "versioned symbols differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# The node itself is defined.
objdump -T "$BENCHSOURCE_LIB" | grep -q 'BENCHSOURCE_1.0 *BENCHSOURCE_1.0$'
