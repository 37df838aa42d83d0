#!/usr/bin/env bash
# Runs every test: installs what is missing, cross-builds the 32-bit Windows DLL and the Windows
# build of the stand-in host (corvane-host.exe and the test programs of tests/windows/), then
# builds and runs the whole suite twice, under AddressSanitizer and UndefinedBehaviorSanitizer
# (preset dev) and optimised (preset release). Both runs also start the Windows build under wine
# and compare what it writes with the Linux build (ctest -R CrossRuntime). Both suites replay the
# fuzz corpora and findings and run the allocation-fault sweep; at the end each libFuzzer target
# runs for a bounded time (preset fuzz, clang; FUZZ_SECONDS, default 30, 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# CZ_JOBS: the build's and the tests' parallel jobs; the machine's cores by default.
jobs=${CZ_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "CZ_JOBS: '$jobs' is not a number of jobs" >&2; exit 1; }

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

# The study's cost per call beside its baseline, in instructions (the ctest runs above ran the
# benchmarks once with a minimal time and checked that study and baseline agree).
echo "== study cost per call (bench/callgrind.sh)"
bench/callgrind.sh build/release/bench/corvane_bench 10

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== preset fuzz"
  scripts/fuzz.sh "$fuzz_seconds"
fi
