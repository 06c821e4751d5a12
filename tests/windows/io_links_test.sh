# The IO service's writes under Wine against links made on the host's side (Wine sees a
# symbolic link made here as what it leads to, a hard link as one more name of its
# file): nothing is written through a link that leads out nor into a file with another
# name, each refusal is named on standard error, and links that stay inside are written
# through. First the firmware's opens of a table of names (win_io_links), then
# benchtool.exe -u under benchsim.exe, whose firmware appends to benchsource_console.log.
source "$(dirname "$0")/lib.sh"
[ -n "${IO_LINKS:-}" ] && [ -f "$IO_LINKS" ] || { echo "skipped: no win_io_links"; exit 77; }
require_parts source

# base/work, the working folder:  kept, data/, pair_a and pair_b (one file's two names),
#   out_link -> ../outside, victim_link -> ../outside/victim, dangling -> ../outside/new,
#   inner_link -> kept, data/out -> ../../outside, chain -> victim_link, data_link -> data,
#   hard (a hard link to ../outside/twin)
# base/outside: victim, twin
fixture() {
  rm -rf "$work/base"
  mkdir -p "$work/base/work/data" "$work/base/outside"
  cd "$work/base/outside"
  printf precious >victim
  printf precious >twin
  cd "$work/base/work"
  printf 'kept\n' >kept
  printf precious >pair_a
  ln pair_a pair_b
  ln -s ../outside out_link
  ln -s ../outside/victim victim_link
  ln -s ../outside/new dangling
  ln -s kept inner_link
  ln -s ../../outside data/out
  ln -s victim_link chain
  ln -s data data_link
  ln ../outside/twin hard
}
unset BENCHSOURCE_IO_ROOT
# Standard error without Wine's own diagnostics (a first call may report its helpers).
errors() { tr -d '\r' <"$work/err" | grep -Ev '^[0-9a-f]{4}:(err|fixme|warn):' || true; }
refusal() { printf 'USBIO: refused to open "%s" for writing: outside the working folder (BENCHSOURCE_IO_ROOT)\n' "$1"; }

fixture
win 240 "$IO_LINKS"
expect_status "the firmware's opens" 0
[ "$status" -eq 0 ] || tr -d '\r' <"$work/out" | grep -v '^$' | grep -v 'Start servicing' | head -40
expected_errors=$(for name in victim_link chain out_link/victim data/out/victim hard pair_a; do
  for mode in w a r+; do refusal "$name"; done; done
  for name in dangling data/out/new out_link/new; do for mode in w a; do refusal "$name"; done; done)
if [ "$(errors)" = "$expected_errors" ]; then echo "ok: each refusal named on standard error"; else
  fail "standard error"; diff <(errors) <(printf '%s\n' "$expected_errors") | head -10 || true; fi

# benchtool.exe -u: the console program echoes the line and appends it to its log,
# here a link out, a chain of links out, a hard link, a link to nothing outside, a link
# that stays inside, and a FIFO (no regular file: a failed open at once, named nowhere).
printf 'hello there\n' >"$work/line.txt"
greeting=$'\n\n< HOST > Start servicing USBIO\n\n<SRC> Bench source console\n<SRC> Type a line for the instrument: <SRC> Echo: hello there\n'
refused=$greeting$'<SRC> Could not append to benchsource_console.log\n<SRC> Goodbye\n\n'
appended=$greeting$'<SRC> Appended to benchsource_console.log\n<SRC> Goodbye\n\n'
for log in "ln -s ../outside/victim" "ln -s victim_link" "ln ../outside/twin" "ln -s ../outside/new" "ln -s kept" \
    "mkfifo"; do
  fixture
  $log benchsource_console.log
  win_input=$work/line.txt win 120 "$BENCHSIM" -- "$BENCHTOOL" -u
  expect_status "-u, the log by $log" 0
  case $log in
    "ln -s kept")
      expect_output "-u, the log by $log" "$appended"
      cmp -s kept <(printf 'kept\nhello there\r\n') && echo "ok: -u, the log by $log: appended" ||
        { fail "-u, the log by $log: kept holds"; od -c kept | head -3; } ;;
    *)
      expect_output "-u, the log by $log" "$refused"
      named=$(refusal benchsource_console.log)
      [ "$log" != mkfifo ] || named=""
      [ "$(errors)" = "$named" ] && echo "ok: -u, the log by $log: standard error" ||
        { fail "-u, the log by $log: standard error"; cat "$work/err"; } ;;
  esac
  [ "$(cat ../outside/victim)" = precious ] && [ "$(cat ../outside/twin)" = precious ] && [ ! -e ../outside/new ] &&
    echo "ok: -u, the log by $log: nothing outside changed" || fail "-u, the log by $log: a file outside changed"
done
[ "$failures" -eq 0 ]
