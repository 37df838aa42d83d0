#!/usr/bin/env bash
# Runs every path of corvane_bench under callgrind and prints the instructions per call of the
# study and of its baseline (the same host calls without the study) and their ratio, then the
# study's heap blocks per call (corvane_bench --check).
#
#   bench/callgrind.sh [BENCH_BINARY] [CALLS] [--interpreted]
#
# BENCH_BINARY defaults to build/release/bench/corvane_bench, CALLS (calls per loop) to 20.
# --interpreted measures against a baseline that loops over the recorded calls (for comparison).
# Collection is on only inside the measured calls; each loop ends with its own dump.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-$here/../build/release/bench/corvane_bench}"
calls="${2:-20}"
mode=()
[ "${3:-}" = "--interpreted" ] && mode=(--interpreted)
[ -x "$bench" ] || { echo "no benchmark binary at $bench (build the release preset)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

out="$(mktemp -d "${TMPDIR:-/tmp}/corvane-callgrind.XXXXXX")"
trap 'rm -rf -- "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.%p" \
  "$bench" --callgrind "$calls" "${mode[@]}" >"$out/stdout" 2>"$out/valgrind.log" || {
  cat "$out/valgrind.log" >&2
  exit 1
}

# Each dump names its loop in its "desc: Trigger: Client Request: NAME" line and gives its total
# in its "summary:" (or "totals:") line.
awk -v calls="$calls" '
  /^desc: Trigger: Client Request: / { name = $5 }
  /^(summary|totals): / { if (name != "") { total[name] = $2; name = "" } }
  END {
    split("gate_fail idle_tick answer_58 answer_58_copies zone_request trade_report_25", order, " ")
    split("call that fails the tick gate|idle processed tick|answer of 58 zones|58 zones, copy chart and six lines a side|zone data request, six lines a side|trade report of 25 fills", title, "|")
    printf "%-44s %14s %14s %7s\n", "path (instructions per call)", "study", "baseline", "ratio"
    for (i = 1; i <= 6; ++i) {
      s = total[order[i] "/study"] / calls; b = total[order[i] "/baseline"] / calls
      printf "%-44s %14.0f %14.0f %7.2f\n", title[i], s, b, (b > 0 ? s / b : 0)
    }
  }' "$out"/cg.*
echo
"$bench" --check "${mode[@]}"
