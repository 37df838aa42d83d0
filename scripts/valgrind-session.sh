#!/usr/bin/env bash
# The study under valgrind's memcheck (release preset, no sanitizers): one long session with the
# session watch's checks after every call (tests/robustness/long_session.cpp), then the fuzz
# seeds and corpora replayed on reused hosts.
#   scripts/valgrind-session.sh [HOURS]   (simulated hours of the long session, default 8)
# Fails when valgrind reports an error or a definite leak, or a check of the session fails.
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:-8}
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/install-deps.sh)"; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" \
  --target corvane_long_session corvane_event_replay corvane_answer_replay
memcheck=(valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q)
"${memcheck[@]}" build/release/tests/corvane_long_session --hours "$hours"
"${memcheck[@]}" build/release/fuzz/corvane_event_replay fuzz/seeds/event fuzz/corpus/event \
  fuzz/findings/event
"${memcheck[@]}" build/release/fuzz/corvane_answer_replay fuzz/seeds/answer fuzz/corpus/answer \
  fuzz/findings/answer
