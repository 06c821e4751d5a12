# benchtool.exe under benchsim.exe keeps each finished run as data/runs/<run id>.json;
# benchresults import on Linux takes the folder in, and benchresults show of each run is
# what it shows of the same session's run recorded by the native tool (ids and times
# aside). A run file cut short is refused by its path, with nothing imported.
source "$(dirname "$0")/lib.sh"
native_build=$(dirname "$NATIVE_BENCHTOOL")
benchresults=$native_build/benchresults/benchresults
[ -x "$NATIVE_BENCHTOOL" ] && [ -x "$native_build/sim/benchsim" ] && [ -x "$benchresults" ] ||
  { echo "skipped: no native build"; exit 77; }
cd "$work"
# A basic run, an output voltage sweep and a calibration; who and where as set.
printf '7\n8,0\n26,0\n99\n' >session.txt
export BENCHSOURCE_UNIT=SN-0042 BENCHSOURCE_STATION=bench-3 BENCHSOURCE_OPERATOR=line-1
unset BENCHSOURCE_RESULTS

mkdir windows native
(cd native && "$native_build/sim/benchsim" -- "$NATIVE_BENCHTOOL" -b 0 <../session.txt >console.txt)
cd windows
win_input=../session.txt win 300 "$BENCHSIM" -- "$BENCHTOOL" -b 0
cd ..
expect_status "benchtool.exe -b 0" 0
expect_file "benchtool.exe -b 0 prints as the native tool" native/console.txt

files=$(cd windows/data/runs && ls)
if [ "$(wc -l <<<"$files")" = 3 ] && ! grep -qv '^[0-9a-f-]\{36\}\.json$' <<<"$files"; then
  echo "ok: three run files, each named by its run id"
else
  fail "data/runs holds: $files"
fi

# run_ids STORE: the ids of its runs in the listing's order (oldest first).
run_ids() { "$benchresults" --store "$1" list | awk 'NR > 1 {print $2}' | tac; }
# shown STORE ID: benchresults show with the run's id and times taken out.
shown() { "$benchresults" --store "$1" show "$2" | sed -e '1s/^run [0-9a-f-]*/run ID/' -e '2s/.*/started ended/'; }

for pass in first second; do  # the second import finds each run there already
  "$benchresults" --store imported.sqlite import windows/data/runs >"$work/out" 2>"$work/err"
  if [ "$(cat "$work/out")" = "imported 3 runs from windows/data/runs" ] && [ ! -s "$work/err" ]; then
    echo "ok: $pass import"; else fail "$pass import: $(cat "$work/out" "$work/err")"; fi
done
mapfile -t imported < <(run_ids imported.sqlite)
mapfile -t recorded < <(run_ids native/data/results.sqlite)
[ "${#imported[@]}" = 3 ] && [ "${#recorded[@]}" = 3 ] || fail "runs: ${#imported[@]} imported, ${#recorded[@]} native"

# The store holds exactly what the file does: export's text of the run is the file's,
# but for the count of failed readings (which export leaves out).
for id in "${imported[@]}"; do
  if cmp -s <(grep -v '^  "failed_readings": 0,$' "windows/data/runs/$id.json") \
            <("$benchresults" --store imported.sqlite export "$id" --format json); then
    echo "ok: run $id exported as its file holds it"; else fail "run $id exports otherwise"; fi
done

# same_shown A B: the same text; the numbers of the full-precision part may differ from
# the seventh digit on, as the 32-bit build's floating point (x87) rounds otherwise in places.
same_shown() {
  python3 - "$1" "$2" <<'EOF_PYTHON'
import math, sys
a, b = (open(name, encoding="utf-8").read().split("\n") for name in sys.argv[1:])
def number(word):
    try:
        return float(word)
    except ValueError:
        return None
def same(x, y):
    if x == y:
        return True
    wx, wy = x.split(), y.split()
    return len(wx) == len(wy) and all(
        p == q or (number(p) is not None and number(q) is not None and math.isclose(number(p), number(q), rel_tol=1e-6, abs_tol=1e-12))
        for p, q in zip(wx, wy))
sys.exit(0 if len(a) == len(b) and all(same(x, y) for x, y in zip(a, b)) else 1)
EOF_PYTHON
}
for i in 0 1 2; do
  shown imported.sqlite "${imported[$i]}" >imported.txt
  shown native/data/results.sqlite "${recorded[$i]}" >native.txt
  # The lines as printed, up to the full-precision part, are the same to the byte.
  if [ -s native.txt ] && cmp -s <(sed '/^$/q' imported.txt) <(sed '/^$/q' native.txt) &&
     cmp -s <(awk 'length($0) == 0 {n++} n == 1' imported.txt) <(awk 'length($0) == 0 {n++} n == 1' native.txt) &&
     same_shown imported.txt native.txt; then
    echo "ok: run $((i + 1)) shows as the native one"; else
    fail "run $((i + 1)) shows otherwise"; diff imported.txt native.txt | head -10; fi
done

# Cut short, beside a whole one in the folder: nothing is imported, and the file is named.
first=$(ls windows/data/runs | head -n 1)
mkdir damaged
cp "windows/data/runs/$first" damaged/
head -c 300 "windows/data/runs/$first" >damaged/cut.json
status=0
"$benchresults" --store fresh.sqlite import damaged >"$work/out" 2>"$work/err" || status=$?
expect_status "import of a folder with a cut file" 2
want="benchsource: benchresults: damaged/cut.json: not a run file (not JSON, or cut short); nothing imported"
if [ "$(cat "$work/err")" = "$want" ] && [ ! -s "$work/out" ] && [ ! -e fresh.sqlite ]; then
  echo "ok: the cut file is refused by name, nothing imported"; else fail "cut file: $(cat "$work/out" "$work/err")"; fi
[ "$failures" -eq 0 ]
