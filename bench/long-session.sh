#!/bin/sh
# long-session.sh - a long scripted session of the study in corvane-host, measured: 4 update calls
# a second, a zone data answer of 58 zones on every request, the zones and lines copied into a
# second chart, an order and its fill every 20 minutes. It prints the session's peak RSS, its
# time, the time of the same session replayed with the null study (a library that does nothing,
# bench/null_study.cpp) and the ratio of the two.
#
# Part of the benchmarks; changed by whoever maintains the session runner.
#
# Usage: bench/long-session.sh [--hours H] [--runs N] [--build DIR] [--windows DIR]
#                               [--growth-bound MB]
#   --hours H          session length in hours (default 24)
#   --runs N           run each session N times, the two taking turns, and take the fastest
#                      (default 3): the null study's replay is short, and a busy machine
#                      stretches it
#   --build DIR        the Linux build folder (default build/release); its corvane-host, study
#                      library and null study are built there when missing
#   --windows DIR      run the Windows build of that folder (build/windows) under wine instead
#   --growth-bound MB  the CI check: run the session of H hours and the one of H/2 hours, and
#                      fail when the peak RSS of the longer exceeds the shorter's by more than MB
#                      megabytes (no null study, no timing)
# CZ_LONG_SESSION_KEEP=1 keeps the work folder (scenario, transcripts, pictures) and names it.
set -eu

hours=24
runs=3
build=build/release
windows=
growth_bound=
while [ $# -gt 0 ]; do
  case $1 in
    --hours) hours=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --growth-bound) growth_bound=$2; shift 2 ;;
    *) echo "long-session.sh: unknown option $1 (see the top of the script)" >&2; exit 2 ;;
  esac
done
for n in "$hours" "$runs"; do
  case $n in
    ''|*[!0-9]*|0) echo "long-session.sh: --hours and --runs take whole numbers above 0" >&2; exit 2 ;;
  esac
done

if [ ! -x /usr/bin/time ]; then
  echo "long-session.sh: /usr/bin/time is needed (Debian package time)" >&2
  exit 2
fi

if [ -n "$windows" ]; then
  host=$windows/runner/corvane-host.exe
  study=$windows/src/corvane_zones.dll
  null=$windows/bench/corvane_null_study.dll
  if [ ! -f "$host" ] || [ ! -f "$null" ]; then
    cmake --build "$windows" --target corvane-host corvane_zones corvane_null_study >/dev/null
  fi
else
  host=$build/runner/corvane-host
  study=$build/src/corvane_zones.so
  null=$build/bench/corvane_null_study.so
  if [ ! -x "$host" ] || [ ! -f "$study" ] || { [ -z "$growth_bound" ] && [ ! -f "$null" ]; }; then
    if [ ! -d "$build" ]; then cmake --preset release >/dev/null; fi
    cmake --build "$build" --target corvane-host corvane_zones corvane_null_study >/dev/null
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-long-session.XXXXXX")
cleanup() {
  if [ "${CZ_LONG_SESSION_KEEP:-}" = 1 ]; then
    echo "work folder kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# Under wine a path that starts with / may be read as an option: give it Z:\... paths.
native() {
  if [ -n "$windows" ]; then printf 'Z:%s' "$(realpath -m "$1")" | tr / '\\'; else printf '%s' "$1"; fi
}

run_host() {
  if [ -n "$windows" ]; then
    WINEDEBUG=-all wine "$host" "$@"
  else
    "$host" "$@"
  fi
}

# The session: 58 zones (29 a side) in every zone data answer, copies in chart 2.
zones=$(LC_ALL=C awk 'BEGIN {
  for (i = 0; i < 29; i++) {
    b = 112 - i * 0.5; s = 114 + i * 0.5; n = 2 + i % 18; p = 10 + 3 * (i % 30)
    printf "B^%.2f^%.2f^0^%d^20^%d:S^%.2f^%.2f^0^%d^20^%d:", b, b - 0.25, n, p, s, s + 0.25, n, p
  }
}')

make_scenario() { # SECONDS FILE
  cat >"$2" <<EOF
title = "A long session: $(($1 / 60)) min at 4 calls a second, 58 zones copied on every answer"
[clock]
start = 2024-03-08T09:30:00
calls_per_second = 4
duration = $1

[chart]
symbol = "XYZ"
bars_file = "bars.csv"

[[charts]]
number = 2
symbol = "XYZ"

[settings]
active_lines = 6
copy_to_chart = 2
copy_lines = true
copy_zones = true
zone_filter = 5                  # the lowest the study takes: every zone of the answer (10 % and up) shows
password = "long session"

[service]
zones = "$zones"
acknowledge_fills = true
EOF
  # An order and its fill every 20 minutes.
  at=600
  while [ $at -lt "$1" ]; do
    cat >>"$2" <<EOF

[[timeline]]
at = $at
action = "add_order"
text1 = "XYZ"
integer1 = 1
number1 = 112.5

[[timeline]]
at = $((at + 1))
action = "add_fill"
integer1 = 1
number1 = 112.5
EOF
    at=$((at + 1200))
  done
}

run_host make-bars --seed 7 --count 120 --out "$(native "$work/bars.csv")" >/dev/null

# Milliseconds of the wall clock (GNU date).
now_ms() { date +%s%3N; }

# Runs one session; sets peak_kb, seconds (wall clock, to the millisecond) and cpu (user and
# system). Untimed before it: the output of the run before is removed (else the run would pay
# for deleting a day's transcript when it puts its folder in place) and the written pages are
# synced, so that no run meets the one before's dirty pages.
measure() { # SCENARIO LIBRARY OUT
  rm -rf "$3"
  sync
  # Under wine a program started by itself first starts the wineserver, which then stays a few
  # seconds: started here, untimed, it is up for the measured run as it is for runs in a row.
  if [ -n "$windows" ]; then run_host --version >/dev/null 2>&1 || true; fi
  start_ms=$(now_ms)
  if ! /usr/bin/time -f '%M %e %U %S' -o "$3.time" sh -c '
      if [ -n "$1" ]; then WINEDEBUG=-all exec wine "$2" "$3" "$4" --library "$5" --out "$6" \
        --quiet --no-progress; fi
      exec "$2" "$3" "$4" --library "$5" --out "$6" --quiet --no-progress' sh "$windows" "$host" \
      run "$(native "$1")" "$(native "$2")" "$(native "$3")" >"$3.log" 2>&1; then
    echo "long-session.sh: corvane-host failed on $1:" >&2
    cat "$3.log" "$3.time" >&2
    exit 1
  fi
  end_ms=$(now_ms)
  set -- $(tail -n 1 "$3.time")
  peak_kb=$1
  seconds=$(awk -v ms=$((end_ms - start_ms)) 'BEGIN { printf "%.3f", ms / 1000 }')
  cpu=$(awk -v u="$3" -v s="$4" 'BEGIN { printf "%.2f", u + s }')
}

# Keeps the fastest wall and CPU time and the highest peak RSS of the runs of one library: sets
# best_kb_NAME, best_s_NAME and best_cpu_NAME from the last measure.
keep_best() { # NAME
  eval "b_s=\${best_s_$1:-} b_cpu=\${best_cpu_$1:-} b_kb=\${best_kb_$1:-0}"
  if [ -z "$b_s" ] || awk -v a="$seconds" -v b="$b_s" 'BEGIN { exit !(a < b) }'; then
    b_s=$seconds
  fi
  if [ -z "$b_cpu" ] || awk -v a="$cpu" -v b="$b_cpu" 'BEGIN { exit !(a < b) }'; then
    b_cpu=$cpu
  fi
  [ "$peak_kb" -gt "$b_kb" ] && b_kb=$peak_kb
  eval "best_s_$1=\$b_s best_cpu_$1=\$b_cpu best_kb_$1=\$b_kb"
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

if [ -n "$growth_bound" ]; then
  half=$((hours * 1800))
  # The first half is the same session, ended at half its length.
  make_scenario "$half" "$work/half.toml"
  make_scenario $((hours * 3600)) "$work/long.toml"
  measure "$work/half.toml" "$study" "$work/half"
  half_kb=$peak_kb
  measure "$work/long.toml" "$study" "$work/long"
  long_kb=$peak_kb long_s=$seconds
  growth_kb=$((long_kb - half_kb))
  echo "peak RSS after $((half / 60)) min: $(mb "$half_kb") MB; after $((hours * 60)) min: $(mb "$long_kb") MB"
  echo "growth in the second half: $(mb "$growth_kb") MB (bound $growth_bound MB); $long_s s"
  echo "transcript: $(wc -l <"$work/long/transcript.jsonl") lines"
  if [ "$growth_kb" -gt $((growth_bound * 1024)) ]; then
    echo "FAIL the peak RSS grew by more than $growth_bound MB in the second half"
    exit 1
  fi
  exit 0
fi

make_scenario $((hours * 3600)) "$work/long.toml"
# The study's runs and the null study's take turns, so that a spell of a busy machine falls on
# both alike.
r=0
while [ $r -lt "$runs" ]; do
  measure "$work/long.toml" "$study" "$work/study"
  keep_best study
  measure "$work/long.toml" "$null" "$work/null"
  keep_best null
  r=$((r + 1))
done
study_kb=$best_kb_study study_s=$best_s_study study_cpu=$best_cpu_study
null_kb=$best_kb_null null_s=$best_s_null null_cpu=$best_cpu_null
echo "session: $hours h at 4 calls/s, 58 zones copied on every answer ($([ -n "$windows" ] && echo "Windows build under wine" || echo "Linux build $build"))"
echo "transcript: $(wc -l <"$work/study/transcript.jsonl") lines, $(du -m "$work/study/transcript.jsonl" | cut -f1) MB"
echo "(the fastest of $runs runs each, taking turns; wall time to the millisecond; peak RSS: the highest)"
echo "study:      peak RSS $(mb "$study_kb") MB, $study_s s ($study_cpu s of CPU)"
echo "null study: peak RSS $(mb "$null_kb") MB, $null_s s ($null_cpu s of CPU)"
awk -v a="$study_s" -v b="$null_s" -v c="$study_cpu" -v d="$null_cpu" 'BEGIN {
  printf "ratio:      %.1fx the null-study replay (CPU time: %.1fx)\n", (b > 0 ? a / b : 0),
    (d > 0 ? c / d : 0)
}'
