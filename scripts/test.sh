#!/usr/bin/env bash
# Runs every test: installs what is missing, cross-builds the 32-bit Windows DLL, then builds and
# runs the whole suite twice, under AddressSanitizer and UndefinedBehaviorSanitizer (preset dev)
# and optimised (preset release).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
dll="$PWD/build/windows/src/corvane_zones.dll"

for preset in dev release; do
  echo "== preset $preset"
  cmake --preset "$preset" -DCZ_WINDOWS_DLL="$dll" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
