#!/bin/sh
# check_number_corpus.sh - writes the number corpus (number_corpus.cpp: the study's formatting
# engine and number reader over a large fixed set of values) with the Linux build and with the
# Windows build under wine, and compares the two files byte for byte; a difference fails the
# test and shows the first differing cases.
#
# Part of the Windows tests (tests/windows/CMakeLists.txt); WINEPREFIX comes from the test.
# Usage: check_number_corpus.sh LINUX_PROGRAM WINDOWS_PROGRAM OUT_DIR
set -u
linux=$1 windows=$2 out=$3
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: wine is not installed (scripts/install-deps.sh installs wine and wine32)"
  exit 77
fi
if [ ! -f "$windows" ]; then
  echo "skipped: the Windows build's $windows is missing (name the windows preset's build" \
    "folder with CZ_WINDOWS_BUILD_DIR; scripts/test.sh does)"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
if ! "$linux" "$out/linux.txt"; then
  echo "the Linux build's number_corpus failed"
  exit 1
fi
if ! wine "$windows" "$(printf 'Z:%s' "$(realpath -m "$out/windows.txt")" | tr / '\\')"; then
  echo "the Windows build's number_corpus failed"
  exit 1
fi
cases=$(wc -l <"$out/linux.txt")
if cmp -s "$out/linux.txt" "$out/windows.txt"; then
  echo "ok   the $cases cases give the same bytes on both builds"
  exit 0
fi
echo "FAIL the builds differ (- Linux build, + Windows build; a line: kind, input, result):"
diff -U0 --label linux --label windows "$out/linux.txt" "$out/windows.txt" | head -40
echo "(the whole outputs: $out/linux.txt, $out/windows.txt)"
exit 1
