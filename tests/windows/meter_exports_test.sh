# benchsource-meter.dll exports exactly the six bench_meter_* functions, undecorated, under
# its own name, has its import library, and imports only system DLLs.
source "$(dirname "$0")/lib.sh"

# (Read whole first: grep -q may stop reading early, a broken pipe under pipefail.)
headers=$("$OBJDUMP" -p "$BENCHSOURCE_METER_DLL")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
  awk 'NF == 3 && $1 == "[" {print $3} NF == 2 && $1 ~ /^\[/ {print $2}' | sort)
want=$(printf '%s\n' bench_meter_api_version bench_meter_close bench_meter_configure \
       bench_meter_identification bench_meter_open bench_meter_read)
if [ "$exports" = "$want" ]; then echo "ok: six undecorated exports"; else fail "exports: $exports"; fi
if grep -q "^\s*\[.*\] .*@" <<<"$headers"; then fail "decorated export"; fi
grep -qE "^Name\s+[0-9a-f]+ benchsource-meter\.dll$" <<<"$headers" && echo "ok: its name" || fail "the DLL's own name"

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
others=$(grep -Ev '^(kernel32|msvcrt|setupapi|user32|advapi32|ws2_32)\.dll$' <<<"$imports" || true)
if [ -z "$others" ]; then echo "ok: imports only system DLLs"; else fail "imports $others"; fi
[ -f "$(dirname "$BENCHSOURCE_METER_DLL")/libbenchsource-meter.dll.a" ] && echo "ok: import library" ||
  fail "no import library"
[ "$failures" -eq 0 ]
