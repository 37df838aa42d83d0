#!/usr/bin/env bash
# A long session of the study under valgrind's memcheck: the event fuzzer's seed corpus replayed
# many times over on one reused host (the release preset's replay program, no sanitizers).
#   scripts/valgrind-session.sh [ROUNDS]   (default 200 rounds of every seed)
# Fails when valgrind reports an error or a definite leak.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-200}
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/install-deps.sh)"; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target corvane_event_replay corvane_answer_replay
inputs=()
for ((i = 0; i < rounds; i++)); do inputs+=(fuzz/seeds/event fuzz/corpus/event); done
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q \
  build/release/fuzz/corvane_event_replay "${inputs[@]}"
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q \
  build/release/fuzz/corvane_answer_replay fuzz/seeds/answer fuzz/corpus/answer
