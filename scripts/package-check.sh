#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh), installs them into this machine with
# apt-get, uses them from the installed paths only, and removes them again. Needs root
# (CI runs it as root); reads no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
packages=(libbenchsource1 libbenchsource-dev benchsource-tools)
[ "$(id -u)" -eq 0 ] || { echo "package-check: run as root (it installs the packages)"; exit 1; }
scripts/package.sh
work=$(mktemp -d)
remove() { apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" </dev/null >/dev/null 2>&1 || true; }
trap 'remove; rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$source"/build-deb/packages/*.deb </dev/null
fail() { echo "package-check: $*"; exit 1; }
cd "$work"

# The tools from /usr/bin, the simulator's GPIB library from its private folder.
[ "$(command -v benchtool)" = /usr/bin/benchtool ] || fail "benchtool is not /usr/bin/benchtool"
benchsim -- benchtool -a </dev/null >list.out
printf '\n\nDetected 1 Blackfin USB-LAN EZ-EXTENDER device\n\n' | cmp -s - list.out || fail "benchsim -- benchtool -a"
printf '17\n99\n' | benchsim -- benchtool -b 0 >diag.out
grep -q '^Voltmeter Reads ' diag.out || { cat diag.out; fail "no voltmeter reading in the diagnostics"; }
benchsim -- sh -c 'echo "$BENCHSOURCE_GPIB_LIBRARY"' | grep -qx '/usr/lib/.*/benchsource/libbenchsim-gpib.so' ||
  fail "benchsim does not use its private GPIB library"
benchsim --version | grep -q '^benchsim ' || fail "benchsim --version"

# A C client built against the installed development package.
cat >client.c <<'C'
#include <bench_source.h>
#include <stdio.h>
int main(void) {
  unsigned long init = bench_src_init(0);
  unsigned long output = bench_src_output_voltage(OUTPUT_SE_5V, 2.5);
  unsigned long close = bench_src_close();
  printf("%lu %lu %lu\n", init, output, close);
  return init == BNCH_SRC_ERR_NONE ? 0 : 1;
}
C
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o client client.c $(pkg-config --cflags --libs benchsource)
[ "$(benchsim -- ./client)" = "0 0 0" ] || fail "the pkg-config client"
INCLUDE_DIR=/usr/include bash "$source/tests/scripts/header_c89.sh" || fail "the installed header as C89"
lib=$(pkg-config --variable=libdir benchsource)/libbenchsource.so.1
[ "$(objdump -T "$lib" | grep -c ' BENCHSOURCE_1.0 *bench_src_')" -eq 8 ] || fail "version node of $lib"

# Man pages and bash completion.
MANWIDTH=80 man benchtool 2>/dev/null | grep -q 'console tool of the bench voltage source' || fail "man benchtool"
MANWIDTH=80 man 3 libbenchsource 2>/dev/null | grep -q '^ *BENCHSOURCE_1\.0\.$' || fail "man 3 libbenchsource"
bash -c '. /usr/share/bash-completion/completions/benchtool
  COMP_WORDS=(benchtool -); COMP_CWORD=1; _benchtool; [ "${#COMPREPLY[@]}" -eq 11 ]' || fail "benchtool completion"
bash -c '. /usr/share/bash-completion/completions/benchsim
  COMP_WORDS=(benchsim --meter-fault ""); COMP_CWORD=2; _benchsim; [ "${COMPREPLY[*]}" = "absent timeout garbage nan inf drop late double nul" ]' ||
  fail "benchsim completion"

# Removed cleanly: no file of the packages is left.
files=$(dpkg -L "${packages[@]}" | sort -u)
remove
for file in $files; do
  [ -d "$file" ] || [ ! -e "$file" ] || fail "$file is left after removal"
done
! dpkg -s "${packages[@]}" >/dev/null 2>&1 || fail "packages still known to dpkg"
echo "package-check: the packages build, install, work from the installed paths and remove cleanly"
