#!/usr/bin/env bash
# Runs every test: installs what is missing, cross-builds the 32-bit Windows DLL and the Windows
# build of the stand-in host (corvane-host.exe and the test programs of tests/windows/), then
# builds and runs the whole suite twice, under AddressSanitizer and UndefinedBehaviorSanitizer
# (preset dev) and optimised (preset release). Both runs also start the Windows build under wine
# and compare what it writes with the Linux build (ctest -R CrossRuntime). Last, the zone service
# and its tests alone are built and run under ThreadSanitizer (preset tsan): its server is
# multi-threaded.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
windows="$PWD/build/windows"
dll="$windows/src/corvane_zones.dll"

for preset in dev release; do
  echo "== preset $preset"
  cmake --preset "$preset" -DCZ_WINDOWS_DLL="$dll" -DCZ_WINDOWS_BUILD_DIR="$windows" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== preset tsan (the zone service's tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
