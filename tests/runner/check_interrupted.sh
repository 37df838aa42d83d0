#!/bin/sh
# check_interrupted.sh - a session interrupted by SIGINT or SIGTERM at a known call of the study
# (the interrupting study library raises it): corvane-host exits 130, says so, and writes what it
# has. The transcript is the uninterrupted run's golden transcript up to the interrupt, then an
# "interrupted" line, the last call and an end line that names the signal; the pictures and the
# page are written as the charts stood.
#
# Part of the session runner's tests; changed by whoever maintains the session runner.
# Usage: check_interrupted.sh CORVANE_HOST INTERRUPTING_LIBRARY SCENARIO GOLDEN OUT_DIR
set -u
host=$1 library=$2 scenario=$3 golden=$4 out=$5
failures=0
fail() {
  echo "FAIL $case: $*"
  failures=$((failures + 1))
}

# Each case: the signal, the call of the study it comes at.
for case in "INT 14" "TERM 14" "INT 25"; do
  set -- $case
  signal=$1 at=$2
  dir=$out/$signal-$at
  rm -rf "$dir"
  mkdir -p "$dir"
  # The library counts every call of the process: corvane-host's own defaults call, which reads
  # the settings' limits before the session, comes first.
  CZ_INTERRUPT_SIGNAL=$signal CZ_INTERRUPT_AT_CALL=$((at + 1)) "$host" run "$scenario" \
    --library "$library" --out "$dir/out" --no-progress >"$dir/stdout" 2>"$dir/stderr"
  status=$?
  transcript=$dir/out/transcript.jsonl
  [ "$status" -eq 130 ] || fail "exit status $status, not 130 ($(cat "$dir/stderr"))"
  grep -q "interrupted (SIG$signal)" "$dir/stderr" || fail "no message: $(cat "$dir/stderr")"
  for file in chart-1.svg chart-2.svg session.html; do
    [ -s "$dir/out/$file" ] || fail "no $file"
  done
  grep -q 'class="line' "$dir/out/chart-1.svg" 2>/dev/null ||
    grep -q '<line' "$dir/out/chart-1.svg" 2>/dev/null || fail "chart-1.svg shows no line"
  if [ ! -f "$transcript" ]; then
    fail "no transcript"
    continue
  fi
  mark=$(grep -n '"type":"interrupted"' "$transcript" | cut -d: -f1)
  if [ -z "$mark" ]; then
    fail "no interrupted line"
    continue
  fi
  grep -q "\"type\":\"interrupted\",\"signal\":\"SIG$signal\",\"calls\":$at}" "$transcript" ||
    fail "the interrupted line: $(sed -n "${mark}p" "$transcript")"
  head -n $((mark - 1)) "$transcript" >"$dir/before"
  head -n $((mark - 1)) "$golden" >"$dir/golden-before"
  cmp -s "$dir/before" "$dir/golden-before" ||
    fail "the lines before the interrupt differ from the golden transcript's:
$(diff "$dir/golden-before" "$dir/before" | head -5)"
  sed -n "$((mark + 1))p" "$transcript" | grep -q '"type":"call".*"kind":"last"' ||
    fail "no last call right after the interrupt: $(sed -n "$((mark + 1))p" "$transcript")"
  tail -n 1 "$transcript" | grep -q "\"type\":\"end\".*\"interrupted\":\"SIG$signal\"}$" ||
    fail "the end line: $(tail -n 1 "$transcript")"
  [ "$failures" -eq 0 ] && echo "ok   SIG$signal at call $at: exit 130, transcript and pictures"
done
exit $((failures > 0))
