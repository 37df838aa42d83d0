#!/usr/bin/env bash
# Runs every test: installs what is missing, cross-builds the 32-bit Windows DLL and the Windows
# build of the stand-in host (corvane-host.exe and the test programs of tests/windows/), then
# builds and runs the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (preset
# dev), and, optimised (preset release), what optimisation can change. Both runs also start the
# Windows build under wine and compare what it writes with the Linux build (ctest -R
# CrossRuntime). The dev suite replays the fuzz corpora and findings and runs the
# allocation-fault sweep; then each libFuzzer target runs for a bounded time (preset fuzz, clang;
# FUZZ_SECONDS, default 30, 0 skips it). Last, the zone service and its tests alone are built
# and run under ThreadSanitizer (preset tsan): its server is multi-threaded.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The PostgreSQL servers of the tests run as another user, in a folder of the system's temporary
# folder: say now, and plainly, when that user cannot work there, not through every test that
# starts one.
scripts/lib/pg-server.sh check
# CZ_JOBS: the build's and the tests' parallel jobs; the machine's cores by default.
jobs=${CZ_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "CZ_JOBS: '$jobs' is not a number of jobs" >&2; exit 1; }

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
windows="$PWD/build/windows"
dll="$windows/src/corvane_zones.dll"

echo "== preset dev"
cmake --preset dev -DCZ_WINDOWS_DLL="$dll" -DCZ_WINDOWS_BUILD_DIR="$windows" >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

# The optimised build runs what optimisation can change: the golden transcripts and the Windows
# comparisons, the benchmarks and the load scripts' smokes. CZ_RELEASE_SUITE=all builds and runs
# the whole suite in it too (the sanitized run above already runs every test).
echo "== preset release"
cmake --preset release -DCZ_WINDOWS_DLL="$dll" -DCZ_WINDOWS_BUILD_DIR="$windows" >/dev/null
if [ "${CZ_RELEASE_SUITE:-}" = all ]; then
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
else
  cmake --build --preset release -j "$jobs" --target corvane_zones corvane-host corvane-zoned \
    corvane-crowd-load corvane_bench corvane_zoned_bench corvane_null_study
  ctest --preset release -j "$jobs" \
    -R '^(RunnerGolden|CrossRuntime[.](Linux|Windows)|Bench[.]|ZonedBench|CrowdLoadScriptSmoke|CrowdNginxBarSmoke|Exports)'
fi

# The study's cost per call beside its baseline, in instructions (the ctest runs above ran the
# benchmarks once with a minimal time and checked that study and baseline agree).
echo "== study cost per call (bench/callgrind.sh)"
bench/callgrind.sh build/release/bench/corvane_bench 10

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== preset fuzz"
  scripts/fuzz.sh "$fuzz_seconds"
fi

echo "== preset tsan (the zone service's tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
