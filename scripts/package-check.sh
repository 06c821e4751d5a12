#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh), installs them into this machine with
# apt-get, uses them from the installed paths only, and removes them again. Needs root
# (CI runs it as root); reads no standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
packages=(libbenchsource1 libbenchsource-dev benchsource-tools python3-benchsource)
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
# The voltmeter library: a client built with its pkg-config file reads the simulated meter.
cat >meter_client.c <<'C'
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
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o meter_client meter_client.c $(pkg-config --cflags --libs benchsource-meter)
[ "$(benchsim --meter-voltage 1.25 -- ./meter_client | tail -n 1)" = "0 0 1.25 0" ] || fail "the pkg-config meter client"
BENCHSOURCE_METER_LIB=$(pkg-config --variable=libdir benchsource-meter)/libbenchsource-meter.so.1 \
  bash "$source/tests/scripts/meter_exports.sh" || fail "the installed voltmeter library's exports"

# Man pages and bash completion.
MANWIDTH=80 man benchtool 2>/dev/null | grep -q 'console tool of the bench voltage source' || fail "man benchtool"
MANWIDTH=80 man 3 libbenchsource 2>/dev/null | grep -q '^ *BENCHSOURCE_1\.0\.$' || fail "man 3 libbenchsource"
MANWIDTH=80 man 3 libbenchsource-meter 2>/dev/null | grep -q 'BENCHSOURCE_METER_1\.0' || fail "man 3 libbenchsource-meter"
bash -c '. /usr/share/bash-completion/completions/benchtool
  COMP_WORDS=(benchtool -); COMP_CWORD=1; _benchtool; [ "${#COMPREPLY[@]}" -eq 11 ]' || fail "benchtool completion"
bash -c '. /usr/share/bash-completion/completions/benchsim
  COMP_WORDS=(benchsim --meter-fault ""); COMP_CWORD=2; _benchsim; [ "${COMPREPLY[*]}" = "absent timeout garbage nan inf drop late double nul" ]' ||
  fail "benchsim completion"

# The station: its unit verified, the system user in plugdev, and the installed station
# started once against the simulator, a basic run started, passed and in its history.
unit=$(dpkg -L python3-benchsource | grep '/systemd/system/benchstation\.service$')
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
id -nG benchsource | grep -qw plugdev || fail "the user benchsource is not in plugdev"
[ -f /etc/benchsource/station.toml ] || fail "no /etc/benchsource/station.toml"
[ "$(command -v benchresults)" = /usr/bin/benchresults ] || fail "benchresults is not /usr/bin/benchresults"
cat >station_check.py <<'PY'
import json, re, signal, socket, subprocess, sys, time, urllib.parse, urllib.request
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
url = f"http://127.0.0.1:{port}"
station = subprocess.Popen(["benchstation", "--listen", f"127.0.0.1:{port}", "--workdir", "station", "--name", "check"])
def get(path, data=None):
    body = urllib.parse.urlencode(data).encode() if data else None
    with urllib.request.urlopen(urllib.request.Request(url + path, data=body), timeout=30) as response:
        return response.read().decode()
for _ in range(600):
    try:
        page = get("/")
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("the station did not listen")
csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)
get("/boards/0/start", {"csrf": csrf, "unit": "SN-PKG", "operator": "check", "plan": "basic"})
for _ in range(1200):
    job = json.loads(get("/api/state"))[0]["job"]
    if job["state"] == "done":
        break
    time.sleep(0.1)
assert job["verdict"] == "pass", job
assert "SN-PKG" in get("/history")
station.send_signal(signal.SIGTERM)
sys.exit(station.wait(timeout=60))
PY
benchsim -- python3 station_check.py || fail "the installed station against benchsim"

# Removed cleanly: no file of the packages is left.
files=$(dpkg -L "${packages[@]}" | sort -u)
remove
for file in $files; do
  [ -d "$file" ] || [ ! -e "$file" ] || fail "$file is left after removal"
done
! dpkg -s "${packages[@]}" >/dev/null 2>&1 || fail "packages still known to dpkg"
echo "package-check: the packages build, install, work from the installed paths and remove cleanly"
