#!/bin/sh
# check_bad_scenarios.sh - corvane-host refuses bad scenario files and bad options: it exits
# with status 1, prints the message each case expects, and starts no session (no output folder
# is made). The cases are the files bad/*.toml; the line "# expect: TEXT" of each names the
# message (a part of it, after the file name), "# options: ..." extra options of the run.
#
# Part of the session runner's tests; changed by whoever maintains the session runner.
# Usage: check_bad_scenarios.sh CORVANE_HOST LIBRARY BAD_DIR OUT_DIR
set -u
host=$1 library=$2 bad=$3 out=$4
failures=0
count=0
rm -rf "$out"
mkdir -p "$out"
for scenario in "$bad"/*.toml; do
  count=$((count + 1))
  name=$(basename "$scenario" .toml)
  expect=$(sed -n 's/^# expect: //p' "$scenario")
  options=$(sed -n 's/^# options: //p' "$scenario")
  session="$out/$name"
  # shellcheck disable=SC2086 # the options are words
  "$host" run "$scenario" --library "$library" --out "$session" --no-progress --quiet $options \
    >"$out/$name.stdout" 2>"$out/$name.stderr"
  status=$?
  problem=""
  if [ "$status" -ne 1 ]; then
    problem="exit status $status, not 1"
  elif ! grep -qF -- "$expect" "$out/$name.stderr"; then
    problem="the message lacks: $expect"
  elif [ -e "$session" ]; then
    problem="a session started: $session exists"
  fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAIL $name: $problem"
    echo "  stderr: $(cat "$out/$name.stderr")"
  else
    echo "ok   $name: $(cat "$out/$name.stderr")"
  fi
done
if [ "$count" -eq 0 ]; then
  echo "no bad scenario files in $bad"
  exit 1
fi
[ "$failures" -eq 0 ]
