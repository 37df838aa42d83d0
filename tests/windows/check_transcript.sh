#!/bin/sh
# check_transcript.sh - runs one scenario with one build of corvane-host, once in a locale whose
# decimal separator is a point and once in one whose separator is a comma, and compares both
# transcripts byte for byte with the golden file the Linux build wrote. A difference fails the
# test and shows its first lines.
#
#   linux: the Linux build, with LC_ALL=C.UTF-8, then LC_ALL=de_DE.UTF-8
#   wine:  the Windows build (corvane-host.exe and corvane_zones.dll) under wine, with the same
#          LANG / LC_ALL, which wine maps to the Windows user locale (WINEPREFIX from the test)
#
# corvane-host takes its locale from the environment; the comma run checks that it did (the log
# times on the terminal, which the C runtime formats, carry a comma), so that the comparison
# cannot pass for a locale that never took effect.
#
# The pictures and the page (chart-N.svg, session.html) of the comma run equal those of the point
# run byte for byte; the wine runs' equal those the Linux build (LINUX_HOST, LINUX_LIBRARY) writes.
#
# With CZ_UPDATE_GOLDEN=1 and the last argument "update" (Linux build only), the first run's
# transcript becomes the new golden file (review it: git diff tests/windows/golden).
#
# Part of the Windows tests (tests/windows/CMakeLists.txt).
# Usage: check_transcript.sh linux HOST LIBRARY SCENARIO GOLDEN OUT_DIR [update]
#        check_transcript.sh wine HOST LIBRARY SCENARIO GOLDEN OUT_DIR LINUX_HOST LINUX_LIBRARY
set -u
build=$1 host=$2 library=$3 scenario=$4 golden=$5 out=$6 update=${7:-}
linux_host=${7:-} linux_library=${8:-}
[ "$build" = wine ] && update=""
skip=77

# The path as a Windows program under wine sees it (drive Z: is the root of the file system).
native() {
  if [ "$build" = wine ]; then
    printf 'Z:%s' "$(realpath -m "$1")" | tr / '\\'
  else
    printf '%s' "$1"
  fi
}

if [ "$build" = wine ]; then
  if ! command -v wine >/dev/null 2>&1; then
    echo "skipped: wine is not installed (scripts/install-deps.sh installs wine and wine32)"
    exit $skip
  fi
  if [ -z "$host" ] || [ ! -f "$host" ] || [ -z "$library" ] || [ ! -f "$library" ]; then
    echo "skipped: the Windows build is not named or not built: '$host', '$library' (name the" \
      "windows preset's build folder with CZ_WINDOWS_BUILD_DIR; scripts/test.sh does)"
    exit $skip
  fi
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "the locale de_DE.UTF-8 is missing (scripts/install-deps.sh generates it)"
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"
status=0
for run in point comma; do
  case $run in
    point) locale=C.UTF-8 separator='\.' ;;
    comma) locale=de_DE.UTF-8 separator=',' ;;
  esac
  session="$out/$run"
  if [ "$build" = wine ]; then
    set -- wine "$host"
  else
    set -- "$host"
  fi
  LC_ALL=$locale LANG=$locale "$@" run "$(native "$scenario")" --library "$(native "$library")" \
    --out "$(native "$session")" --no-progress >"$session.stdout" 2>"$session.stderr"
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "corvane-host ($build, $locale) failed with status $code on $scenario:"
    cat "$session.stderr"
    exit 1
  fi
  # The first log line's time, as the C runtime wrote it on the terminal: "[    0,000]" in the
  # comma locale.
  if ! grep -Eq "^\[ *[0-9]+${separator}[0-9]{3}\]" "$session.stdout"; then
    echo "the $locale run of corvane-host ($build) did not write its log times with the" \
      "locale's separator: the locale did not take effect. Its output:"
    head -5 "$session.stdout"
    exit 1
  fi
  # The outputs it names are written with forward slashes on either build, as --out is given
  # (the Windows build ends its lines with CR LF).
  if tr -d '\r' <"$session.stdout" | grep -qF '\transcript.jsonl' ||
    ! tr -d '\r' <"$session.stdout" | grep -q '^transcript  .*/transcript\.jsonl$'; then
    echo "FAIL $build, $locale: the transcript's path is not printed with forward slashes:"
    grep 'transcript.jsonl' "$session.stdout"
    status=1
  fi
  transcript="$session/transcript.jsonl"
  if [ "$run" = point ] && [ "${CZ_UPDATE_GOLDEN:-}" = 1 ] && [ "$update" = update ] &&
    [ "$build" = linux ]; then
    cp "$transcript" "$golden"
    echo "wrote $golden: review it before it goes in"
  fi
  if [ ! -f "$golden" ]; then
    echo "there is no golden file $golden"
    echo "make it with the Linux build: CZ_UPDATE_GOLDEN=1 ctest -R CrossRuntime.Linux, then review it"
    exit 1
  fi
  if cmp -s "$golden" "$transcript"; then
    echo "ok   $build, $locale: the transcript equals $(basename "$golden")"
    continue
  fi
  status=1
  line=$(cmp "$golden" "$transcript" 2>&1 | sed -n 's/.*line \([0-9]*\).*/\1/p')
  echo "FAIL $build, $locale: the transcript of $(basename "$scenario") differs from" \
    "$golden, first at line ${line:-?} (- golden of the Linux build, + this run):"
  diff -U1 --label "golden $(basename "$golden")" --label "$build, $locale" "$golden" \
    "$transcript" | head -30
  echo "(the whole transcript: $transcript)"
done

# The pictures and the page: the same in both locales, and (wine) the same as the Linux build's.
same_pictures() {  # FOLDER_A FOLDER_B WHAT
  for picture in "$1"/*.svg "$1"/session.html; do
    name=$(basename "$picture")
    if ! cmp -s "$picture" "$2/$name"; then
      status=1
      echo "FAIL $build: $name differs $3 (first: $(cmp "$picture" "$2/$name" 2>&1 | head -1))"
    fi
  done
}
same_pictures "$out/point" "$out/comma" "between the point and the comma locale"
if [ "$build" = wine ] && [ -n "$linux_host" ]; then
  LC_ALL=C.UTF-8 "$linux_host" run "$scenario" --library "$linux_library" --out "$out/linux" \
    --no-progress --quiet >"$out/linux.stdout" 2>&1 || { cat "$out/linux.stdout"; exit 1; }
  same_pictures "$out/linux" "$out/point" "between the Linux build and the Windows build"
fi
if [ "$status" -eq 0 ]; then
  echo "ok   $build: the pictures and the page are the same in both locales$([ "$build" = wine ] &&
    [ -n "$linux_host" ] && echo ", and as the Linux build's")"
fi
exit $status
