#!/usr/bin/env bash
# The generated man pages and completions hold what the programs do: every setting of
# platform/settings.h in benchtool(1) and the README, every option and subcommand of each
# program in its man page and its completion; and each page renders without a warning.
set -euo pipefail
generate="$SOURCE_DIR/man/generate.py"
settings="$SOURCE_DIR/platform/settings.h"
failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; failed=1; }
# has FILE WORD: WORD (letters, digits, _ and -) stands in FILE as a word of its own, once
# roff's \- and font changes are read as the text they print.
# (The text is read whole first: grep -q may stop reading early, a broken pipe under pipefail.)
has() {
  local text
  text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIPR]//g' "$1")
  grep -qE -- "(^|[^A-Za-z0-9_-])$2([^A-Za-z0-9_-]|\$)" <<<"$text"
}
# sections FILE NAME...: the text of those sections of a page.
sections() {
  local file=$1
  shift
  awk -v names=" $* " '/^\.SH /{on = index(names, " " $2 " ") > 0} on' "$file"
}
sections "$BUILD_DIR/man/benchtool.1" ENVIRONMENT >"$scratch/environment"
for name in $($generate names --settings "$settings" | cut -d' ' -f2); do
  has "$scratch/environment" "$name" || fail "benchtool(1)'s ENVIRONMENT does not name $name"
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
# offered COMPLETION WORD...: what the completion offers after the words given (read
# whole before grep -q, as in has()).
offered() {
  local completion=$1
  shift
  bash -c '. "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "_${1}"; printf "%s\n" "${COMPREPLY[@]}"' \
    "$completion" "$@"
}
check_program() {  # NAME COMPLETION(or -) PROGRAM...
  local name=$1 completion=$2 scope word
  shift 2
  sections "$BUILD_DIR/man/$name.1" OPTIONS COMMANDS >"$scratch/options"
  "$generate" names -- "$@" >"$scratch/names"
  while read -r scope word; do
    has "$scratch/options" "$word" || fail "$name(1) OPTIONS/COMMANDS lack $word"
    [ "$completion" = - ] && continue
    if [ "$scope" = - ]; then
      grep -qxF -- "$word" <<<"$(offered "$completion" "$name" "")" || fail "the $name completion does not offer $word"
    else
      grep -qxF -- "$word" <<<"$(offered "$completion" "$name" "$scope" -)" ||
        fail "the $name completion does not offer $word after $scope"
    fi
  done <"$scratch/names"
}
check_program benchrun "$BUILD_DIR/completion/benchrun" "$BUILD_DIR/benchrun"
check_program benchsim "$BUILD_DIR/completion/benchsim" "$BENCHSIM"
check_program benchresults "$BUILD_DIR/completion/benchresults" "$BUILD_DIR/benchresults/benchresults"
check_program benchstation - "${station[@]}"

# benchtool's switches are its usage's (a fixed text): its page and completion have each.
usage=$("$BENCHTOOL" -h)
sections "$BUILD_DIR/man/benchtool.1" OPTIONS >"$scratch/options"
switches=$(grep -oE '^ -[a-z]' <<<"$usage")
[ -n "$switches" ] || fail "no switches in benchtool -h"
for switch in $switches; do
  has "$scratch/options" "$switch" || fail "benchtool(1) OPTIONS lack $switch"
  grep -qxF -- "$switch" <<<"$(offered "$BUILD_DIR/completion/benchtool" benchtool "")" ||
    fail "the benchtool completion does not offer $switch"
done

# Each value the completion offers after --meter-fault is one benchsim takes, and the
# completion offers it.
faults=$(offered "$BUILD_DIR/completion/benchsim" benchsim --meter-fault "" | tr '\n' ' ' | sed 's/ $//')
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
