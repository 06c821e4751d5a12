#!/usr/bin/env bash
# The generated man pages and completions hold what the programs do: every setting of
# platform/settings.h in benchtool(1) and the README, every option and subcommand of each
# program in its man page and its completion; and each page renders without a warning.
set -euo pipefail
generate="python3 $SOURCE_DIR/man/generate.py"
settings="$SOURCE_DIR/platform/settings.h"
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# has FILE WORD: WORD (letters, digits, _ and -) stands in FILE as a word of its own, once
# roff's \- and font changes are read as the text they print.
# (The text is read whole first: grep -q may stop reading early, a broken pipe under pipefail.)
has() {
  local text
  text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIPR]//g' "$1")
  grep -qE -- "(^|[^A-Za-z0-9_-])$2([^A-Za-z0-9_-]|\$)" <<<"$text"
}
for name in $($generate names --settings "$settings"); do
  has "$BUILD_DIR/man/benchtool.1" "$name" || fail "benchtool(1) does not name $name"
  has "$SOURCE_DIR/README.md" "$name" || fail "README.md does not name $name"
done
# The README's table of the settings, once it has one, is the generated table.
if grep -q '^| Setting | Meaning |$' "$SOURCE_DIR/README.md"; then
  diff <($generate readme --settings "$settings") \
    <(sed -n '/^| Setting | Meaning |$/,/^$/p' "$SOURCE_DIR/README.md" | sed '/^$/d') ||
    fail "README.md's settings table is not man/generate.py readme's"
fi
[ "$($generate names --settings "$settings" | wc -l)" -gt 0 ] || fail "no settings read from $settings"
files=$(sed -n '/^\.SH FILES/,/^\.SH/p' "$BUILD_DIR/man/benchtool.1")
grep -qx '\.I data/results\.sqlite' <<<"$files" ||
  fail "benchtool(1) FILES lacks data/results.sqlite"

station=(env PYTHONPATH="$SOURCE_DIR/python" PYTHONDONTWRITEBYTECODE=1 python3 -c
  "__import__('benchsource.station.settings').station.settings.parser().parse_args()")
check_program() {  # NAME COMPLETION(or -) PROGRAM...
  local name=$1 completion=$2 word
  shift 2
  for word in $($generate names -- "$@"); do
    has "$BUILD_DIR/man/$name.1" "$word" || fail "$name(1) lacks $word"
    [ "$completion" = - ] || grep -qE -- "(^|[ '|(])$word([ ')|]|$)" "$completion" || fail "the $name completion lacks $word"
  done
}
check_program benchrun "$BUILD_DIR/completion/benchrun" "$BUILD_DIR/benchrun"
check_program benchsim "$BUILD_DIR/completion/benchsim" "$BENCHSIM"
check_program benchresults "$BUILD_DIR/completion/benchresults" "$BUILD_DIR/benchresults/benchresults"
check_program benchstation - "${station[@]}"

# benchtool's switches are its usage's (a fixed text): its page and completion have each.
usage=$("$BENCHTOOL" -h)
switches=$(grep -oE '^ -[a-z]' <<<"$usage")
[ -n "$switches" ] || fail "no switches in benchtool -h"
for switch in $switches; do
  has "$BUILD_DIR/man/benchtool.1" "$switch" || fail "benchtool(1) lacks $switch"
  grep -qE -- "[ ']$switch[ ']" "$BUILD_DIR/completion/benchtool" || fail "the benchtool completion lacks $switch"
done

# Each value the completion offers after --meter-fault is one benchsim takes, and the
# completion offers it.
faults=$(bash -c ". $BUILD_DIR/completion/benchsim
  COMP_WORDS=(benchsim --meter-fault ''); COMP_CWORD=2; _benchsim; echo \"\${COMPREPLY[*]}\"")
[ "$faults" = "absent timeout garbage nan inf drop late double nul" ] || fail "benchsim --meter-fault offers '$faults'"
for fault in $faults; do
  "$BENCHSIM" --boards 0 --meter-fault "$fault" -- true || fail "benchsim refuses --meter-fault $fault"
done

for page in "$BUILD_DIR"/man/*.[13]; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
done
for script in "$BUILD_DIR"/completion/*; do
  bash -n "$script" || fail "$script does not parse"
done
[ "$failed" = 0 ] && echo "ok: the man pages and completions hold every setting and option"
exit "$failed"
