# A console's Ctrl-C, and its Ctrl-Break where Wine sends one, in the middle of a paced
# basic run of benchtool.exe under benchsim.exe: the feed ends the run as aborted with
# the signal's number and exactly the result lines the console printed, the meter goes
# off-line and the program exits 130 (Ctrl-C) or 143 (Ctrl-Break). (The Windows build
# keeps no results store: the feed is the run's record here.)
source "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || { echo "skipped: no python3 to read the feed"; exit 77; }
cd "$work"
printf '7\n99\n' >session.txt
export BENCHSOURCE_EVENTS=events.jsonl

result_lines() { tr -d '\r' | grep -E '^.{28} [+-][0-9]\.[0-9]{3}e[+-][0-9]+ \[[^]]+\] [PF] .{7}$' || true; }

# The feed's line events as the console prints a result line, then its last event as
# "EVENT VERDICT SIGNAL LINES".
read_feed() {
  python3 - "$1" <<'EOF'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
with open("fed.txt", "w") as fed:
    for e in events:
        if e["event"] == "line":
            fed.write("%-28s %+6.3e [%+6.3e,%+6.3e] %c %-7s\n" % (e["name"], e["value"], e["low"], e["high"],
                                                               "P" if e["passed"] else "F", e["unit"]))
last = events[-1]
print(last["event"], last.get("verdict"), last.get("signal"), last.get("lines"))
EOF
}

# stopped NAME EVENT STATUS SIGNAL: the event once the run has judged four lines.
stopped() {
  rm -f events.jsonl fed.txt
  win_input=session.txt win 120 "$CONSOLE_CTRL" "$2" events.jsonl '"event":"line"' 4 -- \
    "$BENCHSIM" --pace -- "$BENCHTOOL" -b 0
  if [ "$status" -eq 125 ] && [ "$2" = break ]; then
    echo "note: $1: $(tr -d '\r' <"$work/err" | grep '^console_ctrl:') (this Wine sends no Ctrl-Break)"
    return
  fi
  expect_status "$1" "$3"
  tr -d '\r' <"$work/out" >printed.txt
  if [ "$(tail -n 1 printed.txt)" = "Taking DMM off-line" ]; then echo "ok: $1 meter off-line"; else
    fail "$1: the output ends with '$(tail -n 1 printed.txt)'"; cat "$work/err" >&2; fi
  result_lines <printed.txt >console.txt
  local end
  end=$(read_feed events.jsonl)
  local want="run_end aborted $4 $(grep -c . console.txt)"
  if [ "$end" = "$want" ]; then echo "ok: $1 feed ends the run aborted"; else fail "$1: feed ends '$end', want '$want'"; fi
  if [ -s console.txt ] && cmp -s fed.txt console.txt; then echo "ok: $1 fed lines as printed"; else
    fail "$1: the feed's lines differ from the printed ones"; diff fed.txt console.txt | head -5; fi
}

stopped "Ctrl-C in a paced basic run" c 130 2
stopped "Ctrl-Break in a paced basic run" break 143 15
[ "$failures" -eq 0 ]
