# A GPIB-32.DLL planted beside the program, in the current folder and on PATH is never
# loaded: with BENCHSOURCE_GPIB_LIBRARY unset the voltmeter's start-up looks in the
# system folder only (the Wine prefix has none there), under benchsim.exe it loads the
# simulator's library by the path benchsim names, and only a variable naming the planted
# file loads it. Each planted copy is a stand-in that writes a marker line when loaded.
source "$(dirname "$0")/lib.sh"
require_parts dmm
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
mkdir "$work/program" "$work/current" "$work/on-path"
cp "$DMM_CLIENT" "$work/program/"
for folder in program current on-path; do cp "$FAKE_GPIB" "$work/$folder/GPIB-32.DLL"; done
cd "$work/current"
export WINEPATH FAKE_GPIB_MARKER
WINEPATH=$(windows_path "$work/on-path")
FAKE_GPIB_MARKER=$(windows_path "$work/marker")
client=../program/win_dmm_client.exe

# expect_loads NAME COUNT: the stand-ins were loaded COUNT times since the last check.
expect_loads() {
  local loads=0
  [ ! -f "$work/marker" ] || loads=$(grep -c loaded "$work/marker")
  rm -f "$work/marker"
  if [ "$loads" -eq "$2" ]; then echo "ok: $1: $2 planted loads"; else fail "$1: $loads planted loads, want $2"; fi
}

win 60 "$client"
expect_output "no variable: not the planted ones" \
  $'DMM INIT\nUnable to open device\nibsta = 0x8000 iberr = 0\ndmm_init = 1, ibsta 0x8000, iberr 0, ibcntl 126\n'
expected_hint="benchsource: GPIB library 'C:\\windows\\system32\\GPIB-32.DLL' not loaded (error 126: Module not found.);"
expected_hint+=" install the GPIB driver, which puts GPIB-32.DLL in the system folder, or set BENCHSOURCE_GPIB_LIBRARY"
expected_hint+=" to the NI-488.2 library's path"
if [ "$(tr -d '\r' <"$work/err")" = "$expected_hint" ]; then echo "ok: the hint names the system folder's library"; else
  fail "hint:"; cat "$work/err"; fi
expect_loads "no variable" 0

win 60 "$BENCHSIM" -- "$client"
expect_output "under the simulator: its own library" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <BENCHSIM-DMM>\ndmm_init = 0, ibsta 0x100, iberr 0, ibcntl 10\n'
expect_loads "under the simulator" 0

# A relative name is taken from the current folder.
BENCHSOURCE_GPIB_LIBRARY=GPIB-32.DLL win 60 "$client"
expect_output "named by the variable" \
  $'DMM INIT\nDMM opens as device 1\nDMM ID: <FAKE METER,1>\ndmm_init = 0, ibsta 0x100, iberr 0, ibcntl 10\n'
expect_loads "named by the variable" 1
[ "$failures" -eq 0 ]
