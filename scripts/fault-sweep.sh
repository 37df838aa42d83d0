#!/usr/bin/env bash
# The allocation-fault sweep over a whole session (tests/robustness/fault_sweep.cpp), built with
# the dev preset (AddressSanitizer and UndefinedBehaviorSanitizer).
#   scripts/fault-sweep.sh             the whole sweep, transient and persistent faults
#   scripts/fault-sweep.sh EVERY [OFF] only the faults N with N % EVERY == OFF
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target corvane_fault_sweep
args=()
[ $# -ge 1 ] && args+=(--every "$1" --offset "${2:-0}")
build/dev/tests/corvane_fault_sweep "${args[@]}"
