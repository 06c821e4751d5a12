#!/usr/bin/env bash
# The voltmeter library exports exactly the six bench_meter_* functions, each bound to
# its version node BENCHSOURCE_METER_1.0, under the soname libbenchsource-meter.so.1.
set -euo pipefail
lib=${BENCHSOURCE_METER_LIB:?}
expected="bench_meter_api_version BENCHSOURCE_METER_1.0
bench_meter_close BENCHSOURCE_METER_1.0
bench_meter_configure BENCHSOURCE_METER_1.0
bench_meter_identification BENCHSOURCE_METER_1.0
bench_meter_open BENCHSOURCE_METER_1.0
bench_meter_read BENCHSOURCE_METER_1.0"
# Every defined dynamic symbol but the node's own entry (an absolute BENCHSOURCE_* one),
# with its type, so that a data export or a second node shows.
actual=$(nm -D --defined-only "$lib" | awk '!($2 == "A" && $3 ~ /^BENCHSOURCE_/) {print $2, $NF}' | sort)
want=$(sed 's/^\([^ ]*\) .*/T \1@@BENCHSOURCE_METER_1.0/' <<<"$expected")
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
# objdump -T: ... .text ... SIZE VERSION NAME for each defined dynamic symbol.
actual=$(objdump -T "$lib" | awk '$4 == ".text" {print $NF, $(NF-1)}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "versioned symbols differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
objdump -T "$lib" | grep -q 'BENCHSOURCE_METER_1.0 *BENCHSOURCE_METER_1.0$'
[ "$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')" = libbenchsource-meter.so.1 ]
