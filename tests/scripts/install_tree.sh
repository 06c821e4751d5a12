#!/usr/bin/env bash
# Installs into a temporary prefix, builds a small C program against the installed tree
# with pkg-config and another with find_package(benchsource), and runs them under the
# installed simulator; and a reader of the voltmeter library the same two ways.
set -euo pipefail
# Under the sanitizer build, clients that are not sanitized preload the runtimes.
client=(env)
[ -n "${CLIENT_PRELOAD:-}" ] && client=(env LD_PRELOAD="$CLIENT_PRELOAD" ASAN_OPTIONS=detect_leaks=0)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name libbenchsource.so -print -quit)")
for file in include/bench_source.h include/bench_meter.h bin/benchtool bin/benchrun bin/benchsim; do
  [ -e "$prefix/$file" ] || { echo "missing $file"; exit 1; }
done
for file in libbenchsource.so libbenchsource-meter.so benchsource/libbenchsim-gpib.so pkgconfig/benchsource.pc \
            pkgconfig/benchsource-meter.pc cmake/benchsource/benchsourceConfig.cmake; do
  [ -e "$libdir/$file" ] || { echo "missing $libdir/$file"; exit 1; }
done
# The simulator's GPIB library is a plug-in of its own folder, not a public library.
[ ! -e "$libdir/libbenchsim-gpib.so" ] || { echo "libbenchsim-gpib.so in the public library folder"; exit 1; }
if [ -e "$SOURCE_DIR/packaging/udev/60-benchsource.rules" ]; then
  [ -e "$prefix/lib/udev/rules.d/60-benchsource.rules" ] || { echo "missing the udev rule"; exit 1; }
fi

cat >"$work/client.c" <<'C'
#include <bench_source.h>
#include <stdio.h>
int main(void) {
  unsigned long init = bench_src_init(0);
  unsigned long output = bench_src_output_voltage(OUTPUT_SE_5V, 2.5);
  unsigned long close = bench_src_close();
  printf("%lu %lu %lu\n", init, output, close);
  return 0;
}
C
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/client" "$work/client.c" $(pkg-config --cflags --libs benchsource)
[ "$(LD_LIBRARY_PATH="$libdir" "$prefix/bin/benchsim" -- "${client[@]}" "$work/client")" = "0 0 0" ]

mkdir "$work/cmake_client"
cp "$work/client.c" "$work/cmake_client/"
cat >"$work/cmake_client/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(client C)
find_package(benchsource 1 REQUIRED)
add_executable(client client.c)
target_link_libraries(client PRIVATE benchsource::benchsource)
CMAKE
cmake -S "$work/cmake_client" -B "$work/cmake_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake_build" >/dev/null
[ "$("$prefix/bin/benchsim" -- "${client[@]}" "$work/cmake_build/client")" = "0 0 0" ]

cat >"$work/meter_client.c" <<'C'
#include <bench_meter.h>
#include <stdio.h>
int main(void) {
  int handle = 0;
  double volts = 0.0;
  unsigned long open = bench_meter_open(NULL, NULL, &handle);
  unsigned long read = bench_meter_read(handle, &volts);
  printf("%lu %lu %.2f %lu\n", open, read, volts, bench_meter_close(handle));
  return 0;
}
C
meter_text='DMM INIT
DMM opens as device 1
DMM ID: <BENCHSIM-DMM>
Taking DMM off-line
0 0 1.25 0'
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/meter_client" "$work/meter_client.c" $(pkg-config --cflags --libs benchsource-meter)
[ "$(LD_LIBRARY_PATH="$libdir" "$prefix/bin/benchsim" --meter-voltage 1.25 -- "${client[@]}" "$work/meter_client")" = "$meter_text" ]
cp "$work/meter_client.c" "$work/cmake_client/client.c"
sed -i 's/benchsource::benchsource)/benchsource::benchsource_meter)/' "$work/cmake_client/CMakeLists.txt"
cmake --build "$work/cmake_build" >/dev/null
[ "$("$prefix/bin/benchsim" --meter-voltage 1.25 -- "${client[@]}" "$work/cmake_build/client")" = "$meter_text" ]
