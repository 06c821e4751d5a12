# The Windows ZIP as a bench gets it: cpack makes it from this build and it is unpacked
# into a fresh folder; it holds the files a bench needs and no others; benchtool.exe and
# the simulator run from there and print what the native ones do; and a plain C program
# built against the unpacked header and import library alone drives a simulated source
# through the unpacked benchsource.dll, and another reads the simulated voltmeter through
# the unpacked benchsource-meter.dll.
source "$(dirname "$0")/lib.sh"
native_build=$(dirname "$NATIVE_BENCHTOOL")
[ -x "$NATIVE_BENCHTOOL" ] && [ -x "$native_build/sim/benchsim" ] || { echo "skipped: no native build"; exit 77; }
require_parts source
cd "$work"
"$CPACK" -G ZIP --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/made" >cpack.out || { cat cpack.out; exit 1; }
mkdir unpacked
(cd unpacked && "$CMAKE" -E tar xf "$work"/made/*.zip)
top=$(echo unpacked/*)

files=$(cd "$top" && find . -type f | sort)
want=$(printf './%s\n' README-windows.txt bin/benchrun.exe bin/benchsource-meter.dll bin/benchsource.dll bin/benchtool.exe \
       include/bench_meter.h include/bench_source.h lib/benchsource-meter.def lib/benchsource.def \
       lib/libbenchsource-meter.dll.a lib/libbenchsource.dll.a sim/GPIB-32.DLL sim/benchsim.exe)
if [ "$files" = "$want" ]; then echo "ok: the package's files"; else fail "package files:"; echo "$files"; fi
grep -q $'\r$' "$top/README-windows.txt" && echo "ok: README-windows.txt has CR LF lines" || fail "README line ends"

mkdir noboards
NO_COLOR=1 BENCHSOURCE_VIRTUAL_BOARDS=$work/noboards "$NATIVE_BENCHTOOL" -h </dev/null >native.out 2>/dev/null || true
win 60 "$top/bin/benchtool.exe" -h
expect_file "unpacked benchtool.exe -h" native.out
# same NAME TOOL_ARGS [INPUT]: the unpacked simulator and tool print what the native ones do.
same() {
  local status_native=0 input=${3:-/dev/null}
  "$native_build/sim/benchsim" --ids 3,7 -- "$NATIVE_BENCHTOOL" $2 <"$input" >native.out || status_native=$?
  win_input=$input win 120 "$top/sim/benchsim.exe" --ids 3,7 -- "$top/bin/benchtool.exe" $2
  expect_file "unpacked $1" native.out
  expect_status "unpacked $1" "$status_native"
}
same "benchsim.exe -- benchtool.exe -a" "-a"
# The voltmeter's reading: the unpacked simulator's GPIB-32.DLL is the one loaded.
printf '17\n99\n' >session.txt
same "diagnostics reading the voltmeter" "-b 3" session.txt

mkdir client
"$MINGW_CC" -std=c99 -Wall -Wextra -pedantic -Werror -I "$top/include" "$SOURCE_DIR/tests/windows/package_client.c" \
  "$top/lib/libbenchsource.dll.a" -o client/package_client.exe
cp "$top/bin/benchsource.dll" client/  # shipped beside the program
imports=$("$OBJDUMP" -p client/package_client.exe | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
[ "$imports" = "benchsource.dll kernel32.dll msvcrt.dll " ] && echo "ok: the client imports benchsource.dll" ||
  fail "client imports $imports"

# client NAME SIM_OPTIONS ARGS STATUS EXPECTED_TEXT
client() {
  win 60 "$top/sim/benchsim.exe" $2 -- client/package_client.exe $3
  expect_output "C client: $1" "$5"
  expect_status "C client: $1" "$4"
}
client "a source set and released" "--ids 3" "3 2.5" 0 \
  $'bench_src_init = 0\nbench_src_output_voltage = 0\nbench_src_close = 0\n'
client "no source with the ID" "--ids 3" "5 2.5" 2 \
  $'BNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\nbench_src_init = 2\n'
client "a voltage over the range" "" "0 12" 6 \
  $'bench_src_init = 0\nBNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE - Output voltage over range\nbench_src_output_voltage = 6\n'

cat >meter_client.c <<'C'
#include <bench_meter.h>
#include <stdio.h>
int main(void) {
  int handle = 0;
  double volts = 0.0;
  unsigned long open = bench_meter_open("gpib://", "default", &handle);
  unsigned long read = bench_meter_read(handle, &volts);
  printf("bench_meter_open = %lu\nbench_meter_read = %lu %.2f\n", open, read, volts);
  printf("bench_meter_close = %lu\n", bench_meter_close(handle));
  return 0;
}
C
"$MINGW_CC" -std=c89 -Wall -Wextra -pedantic -Werror -I "$top/include" meter_client.c \
  "$top/lib/libbenchsource-meter.dll.a" -o client/meter_client.exe
cp "$top/bin/benchsource-meter.dll" client/
imports=$("$OBJDUMP" -p client/meter_client.exe | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
[ "$imports" = "benchsource-meter.dll kernel32.dll msvcrt.dll " ] && echo "ok: the meter client imports benchsource-meter.dll" ||
  fail "meter client imports $imports"
win 60 "$top/sim/benchsim.exe" --meter-voltage 2.25 -- client/meter_client.exe
expect_output "C meter client" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\nbench_meter_open = 0\nbench_meter_read = 0 2.25\nTaking DMM off-line\nbench_meter_close = 0\n'
expect_status "C meter client" 0
[ "$failures" -eq 0 ]
