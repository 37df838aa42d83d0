#!/bin/sh
# check_heap_boundary.sh - runs the Windows program heap_boundary_check.exe under wine with the
# Windows build's corvane_zones.dll: text blocks cross the boundary in both directions on the
# process heap (see heap_boundary_check.cpp). Twice: with wine's debug output off, where the
# program also checks that every block has left the heap; then under wine's heap checking
# (WINEDEBUG=warn+heap), where any report of wine's heap (a block freed on the wrong heap, a
# damaged block) fails the test.
#
# Part of the Windows tests (tests/windows/CMakeLists.txt); WINEPREFIX comes from the test.
# Usage: check_heap_boundary.sh HEAP_CHECK_EXE LIBRARY OUT_DIR
set -u
program=$1 library=$2 out=$3
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: wine is not installed (scripts/install-deps.sh installs wine and wine32)"
  exit 77
fi
if [ -z "$program" ] || [ ! -f "$program" ] || [ -z "$library" ] || [ ! -f "$library" ]; then
  echo "skipped: the Windows build is not named or not built: '$program', '$library' (name the" \
    "windows preset's build folder with CZ_WINDOWS_BUILD_DIR; scripts/test.sh does)"
  exit 77
fi
dll=$(printf 'Z:%s' "$(realpath "$library")" | tr / '\\')
rm -rf "$out"
mkdir -p "$out"

echo "== heap_boundary_check.exe"
WINEDEBUG=-all wine "$program" "$dll" >"$out/plain.stdout" 2>"$out/plain.stderr"
plain=$?
tr -d '\r' <"$out/plain.stdout"
cat "$out/plain.stderr"

echo "== heap_boundary_check.exe under WINEDEBUG=warn+heap"
WINEDEBUG=warn+heap wine "$program" "$dll" --freed-blocks-kept >"$out/checked.stdout" \
  2>"$out/checked.stderr"
checked=$?
tr -d '\r' <"$out/checked.stdout"
reports=$(grep -c ':heap:' "$out/checked.stderr")
if [ "$reports" -ne 0 ]; then
  echo "FAIL wine's heap checking reported $reports times; the first:"
  grep ':heap:' "$out/checked.stderr" | head -20
else
  echo "ok   wine's heap checking reported nothing"
fi
[ "$plain" -eq 0 ] && [ "$checked" -eq 0 ] && [ "$reports" -eq 0 ]
