#!/bin/sh
# check_golden.sh - runs one example scenario with corvane-host and compares its transcript with
# the reviewed golden file; a difference fails the test and is printed as a unified diff.
# With CZ_UPDATE_GOLDEN=1 in the environment it writes the transcript as the new golden file
# instead (review it before it goes in: git diff tests/runner/golden).
#
# Part of the session runner's tests; changed by whoever maintains the session runner.
# Usage: check_golden.sh CORVANE_HOST LIBRARY SCENARIO GOLDEN OUT_DIR
set -u
host=$1 library=$2 scenario=$3 golden=$4 out=$5

rm -rf "$out"
mkdir -p "$(dirname "$out")"
if ! "$host" run "$scenario" --library "$library" --out "$out" --no-progress --quiet \
    >"$out.log" 2>&1; then
  echo "corvane-host failed on $scenario:"
  cat "$out.log"
  exit 1
fi
for picture in chart-1.svg session.html; do
  # Every example runs in chart 1; the page and the study's chart are always written.
  if [ ! -s "$out/$picture" ]; then
    echo "corvane-host wrote no $picture"
    exit 1
  fi
done

if [ "${CZ_UPDATE_GOLDEN:-}" = 1 ]; then
  cp "$out/transcript.jsonl" "$golden"
  echo "wrote $golden: review it before it goes in"
  exit 0
fi
if [ ! -f "$golden" ]; then
  echo "there is no golden file $golden"
  echo "make it with CZ_UPDATE_GOLDEN=1 ctest -R RunnerGolden, then review it"
  exit 1
fi
if ! diff -u --label "golden $(basename "$golden")" --label "this run" "$golden" \
    "$out/transcript.jsonl"; then
  echo
  echo "The transcript of $(basename "$scenario") differs from its golden file (- golden, + this run)."
  echo "If the change is meant: CZ_UPDATE_GOLDEN=1 ctest -R RunnerGolden, then review git diff."
  exit 1
fi
