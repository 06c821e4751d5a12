# benchsource.dll exports exactly the eight functions, undecorated, and the simulator's
# GPIB-32.DLL the five NI-488.2 entry points and three status words; the programs export
# nothing; the DLLs and the programs import only system DLLs.
source "$(dirname "$0")/lib.sh"

exports_of() {
  "$OBJDUMP" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk 'NF == 3 && $1 == "[" {print $3} NF == 2 && $1 ~ /^\[/ {print $2}' | sort
}
exports=$(exports_of "$BENCHSOURCE_DLL")
want=$(printf '%s\n' bench_src_calibration bench_src_close bench_src_configure bench_src_init \
       bench_src_output_offset_voltage bench_src_output_voltage bench_src_user_gp_bits bench_src_voltage_step)
if [ "$exports" = "$want" ]; then echo "ok: eight undecorated exports"; else fail "exports: $exports"; fi
if "$OBJDUMP" -p "$BENCHSOURCE_DLL" | grep -q "^\s*\[.*\] .*@"; then fail "decorated export"; fi
exports=$(exports_of "$SIM_GPIB_DLL")
want=$(printf '%s\n' ibclr ibdev ibonl ibrd ibwrt user_ibcntl user_iberr user_ibsta)
if [ "$exports" = "$want" ]; then echo "ok: GPIB-32.DLL's undecorated exports"; else fail "GPIB-32.DLL exports: $exports"; fi

for program in "$BENCHTOOL" "$BENCHSIM"; do
  exports=$(exports_of "$program")
  if [ -z "$exports" ]; then echo "ok: $(basename "$program") exports nothing"; else
    fail "$(basename "$program") exports $exports"; fi
done

system_dlls='^(kernel32|msvcrt|setupapi|user32|advapi32|ws2_32)\.dll$'
for binary in "$BENCHSOURCE_DLL" "$BENCHTOOL" "$BENCHSIM" "$DLL_CLIENT" "$SIM_GPIB_DLL"; do
  imports=$("$OBJDUMP" -p "$binary" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  others=$(grep -Ev "$system_dlls" <<<"$imports" || true)
  if [ -z "$others" ]; then echo "ok: $(basename "$binary") imports only system DLLs"; else
    fail "$(basename "$binary") imports $others"; fi
done
[ -f "$(dirname "$BENCHSOURCE_DLL")/libbenchsource.dll.a" ] && echo "ok: import library" || fail "no import library"
[ "$failures" -eq 0 ]
