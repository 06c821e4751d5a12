# Helpers for the Windows test scripts (sourced). Every Wine call is bounded in time.
set -euo pipefail
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# win TIMEOUT PROGRAM ARGS...: runs under Wine with standard input from $win_input (none
# unless set); stdout in $work/out, exit status in $status.
win_input=/dev/null
win() {
  local limit=$1
  shift
  status=0
  timeout -k 5 "$limit" "$WINE" "$@" <"$win_input" >"$work/out" 2>"$work/err" || status=$?
}

# Text-mode standard output ends every line with CR LF: the text as a Windows program
# writes it.
crlf() { perl -pe 's/\n/\r\n/g'; }

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_output NAME EXPECTED_TEXT: the whole of $work/out must be EXPECTED_TEXT in CR LF form.
expect_output() {
  printf '%s' "$2" >"$work/expected.lf"
  expect_file "$1" "$work/expected.lf"
}

# expect_file NAME FILE: the whole of $work/out must be FILE's text in CR LF form.
expect_file() {
  crlf <"$2" >"$work/expected"
  if cmp -s "$work/expected" "$work/out"; then
    echo "ok: $1"
  else
    fail "$1: output differs"
    diff <(od -c "$work/expected") <(od -c "$work/out") | head -20 || true
    cat "$work/err" >&2
  fi
}

expect_status() {
  if [ "$status" -eq "$2" ]; then echo "ok: $1 exit $2"; else fail "$1: exit $status, want $2"; fi
}

# The parts a test needs have landed (their stand-ins are gone); otherwise skip it.
require_parts() {
  for part in "$@"; do
    if [ -f "$SOURCE_DIR/$part/placeholder.cpp" ]; then
      echo "skipped: $part/ is still a stand-in"
      exit 77
    fi
  done
}
