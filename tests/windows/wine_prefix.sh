#!/bin/sh
# wine_prefix.sh - makes the wine prefix the Windows tests share (the fixture they require), once:
# the first start of wine in a fresh prefix takes a while and must not race with itself.
#
# Part of the Windows tests (tests/windows/CMakeLists.txt). Usage: wine_prefix.sh PREFIX
set -u
prefix=$1
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: wine is not installed (scripts/install-deps.sh installs wine and wine32)"
  exit 77
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono and no Gecko: console programs need neither, and wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$prefix/system.reg" ] && [ -e "$prefix/dosdevices/z:" ]; then
  echo "wine prefix $prefix is ready"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
started=$(date +%s)
if ! wineboot -i >"$prefix.log" 2>&1; then
  echo "wineboot -i failed:"
  cat "$prefix.log"
  exit 1
fi
# Until the prefix is written and wine's server has ended.
wineserver -w
if [ ! -e "$prefix/dosdevices/z:" ]; then
  echo "the wine prefix $prefix has no drive Z: (the root of the file system):"
  cat "$prefix.log"
  exit 1
fi
echo "made the wine prefix $prefix in $(($(date +%s) - started)) s ($(wine --version))"
