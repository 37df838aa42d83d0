#!/usr/bin/env bash
# The main job: builds the study library and the session runner, then runs the demo session of
# examples/drag-buy-line.toml in the stand-in host, with scripted answers of the zone service:
# the trader drags a buy line, the next request reports it, the answer draws the zones and they
# are repeated in the copy chart. Prints where the log, the transcript, the pictures and the page
# are.
#   scripts/demo.sh [SCENARIO]    (default examples/drag-buy-line.toml)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scenario=${1:-examples/drag-buy-line.toml}
out=${CZ_DEMO_OUT:-out/demo}

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target corvane_zones corvane-host
host=build/release/runner/corvane-host

echo
echo "== what the host sees of the study"
"$host" describe --library build/release/src/corvane_zones.so
echo
echo "== a session: $scenario (the zone service's answers are scripted in the scenario)"
rm -rf "$out"
"$host" run "$scenario" --library build/release/src/corvane_zones.so --out "$out"
