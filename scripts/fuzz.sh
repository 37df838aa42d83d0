#!/usr/bin/env bash
# Builds the libFuzzer programs (preset fuzz, clang) and runs each for a bounded time on a scratch
# copy of its corpus, so that the corpus in the repository is never written to. First it sees that
# LeakSanitizer's check at exit still reports under the targets' run-time defaults (leak_probe.cpp).
#   scripts/fuzz.sh [SECONDS] [TARGET...]   (default 60 seconds each; targets: answer event)
# A crash or a broken invariant leaves its input in build/fuzz/findings/; copy it to
# fuzz/findings/TARGET/ as a regression input once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(answer event)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/findings
# The targets' per-input leak scan is off; the leak check at exit must still report a leak.
probe=(build/fuzz/fuzz/corvane_leak_probe -runs=3 -artifact_prefix="$scratch/")
"${probe[@]}" >"$scratch/leak-probe.log" 2>&1 && {
  echo "the leak probe ended without a leak reported: the fuzz targets' leak check at exit is off"
  exit 1
}
grep -q 'LeakSanitizer: detected memory leaks' "$scratch/leak-probe.log" || {
  tail -n 20 "$scratch/leak-probe.log"
  echo "the leak probe failed without a leak report"
  exit 1
}
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp fuzz/seeds/"$target"/* "$scratch/$target/"
  cp fuzz/corpus/"$target"/* "$scratch/$target/" 2>/dev/null || true
  dict=()
  [ -f fuzz/dict/"$target".dict ] && dict=(-dict=fuzz/dict/"$target".dict)
  echo "== fuzzing $target for $seconds s"
  status=0
  build/fuzz/fuzz/corvane_"$target"_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/findings/"$target"- "${dict[@]}" "$scratch/$target" \
    >"$scratch/$target.log" 2>&1 || status=$?
  grep -E '^#[0-9]+.*(INITED|DONE)|^stat::|ERROR|fuzzer:' "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$scratch/$target.log"
    echo "fuzz target $target found a fault (input in build/fuzz/findings/)"
    exit 1
  fi
done
