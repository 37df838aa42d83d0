#!/bin/sh
# check_https_refused.sh - the Windows build of corvane-host, under wine, refuses a scenario
# whose service is https: exit status 1, the message of the file's "# expect:" line, and no
# session (its output folder is not made).
#
# Part of the Windows tests (tests/windows/CMakeLists.txt); WINEPREFIX comes from the test.
# Usage: check_https_refused.sh HOST_EXE LIBRARY SCENARIO OUT_DIR
set -u
host=$1 library=$2 scenario=$3 out=$4
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: wine is not installed (scripts/install-deps.sh installs wine and wine32)"
  exit 77
fi
if [ ! -f "$host" ] || [ ! -f "$library" ]; then
  echo "skipped: the Windows build is not named or not built: '$host', '$library' (name the" \
    "windows preset's build folder with CZ_WINDOWS_BUILD_DIR; scripts/test.sh does)"
  exit 77
fi
native() { printf 'Z:%s' "$(realpath -m "$1")" | tr / '\\'; }
rm -rf "$out" "$out.stderr"
mkdir -p "$(dirname "$out")"
wine "$host" run "$(native "$scenario")" --library "$(native "$library")" --out "$(native "$out")" \
  --no-progress >/dev/null 2>"$out.stderr"
status=$?
expect=$(sed -n 's/^# expect: //p' "$scenario")
printf 'stderr: %s\n' "$(cat "$out.stderr")"
if [ "$status" -ne 1 ]; then
  echo "FAIL exit status $status, not 1"
  exit 1
fi
if ! grep -qF -- "$expect" "$out.stderr"; then
  echo "FAIL the message lacks: $expect"
  exit 1
fi
if [ -e "$out" ]; then
  echo "FAIL a session started: $out exists"
  exit 1
fi
echo "ok   refused with status 1 before any session"
