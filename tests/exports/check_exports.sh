#!/usr/bin/env bash
# Checks the export tables of the study library: exactly scdll_DLLName, scdll_DLLVersion and
# scsf_corvane_zones, undecorated. For the Windows DLL also that it is PE32 i386 and imports no
# compiler runtime DLL (only DLLs every Windows has).
#   check_exports.sh linux PATH/corvane_zones.so
#   check_exports.sh windows PATH/corvane_zones.dll
set -euo pipefail
kind=$1
file=$2
expected=$'scdll_DLLName\nscdll_DLLVersion\nscsf_corvane_zones'
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$file" ] || fail "no library at $file"

case "$kind" in
  linux)
    actual=$(nm -D --defined-only "$file" | awk '{print $3}' | sort)
    ;;
  windows)
    dump=$(i686-w64-mingw32-objdump -p "$file")
    grep -q 'file format pei-i386' <<<"$dump" || fail "$file is not a PE32 i386 image"
    grep -Eq '^Magic[[:space:]]+010b' <<<"$dump" || fail "$file is not PE32"
    actual=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF} on && /^$/{on=0}' <<<"$dump" | sort)
    imports=$(grep -E 'DLL Name:' <<<"$dump" | awk '{print $3}' | sort -u)
    echo "imports: $(tr '\n' ' ' <<<"$imports")"
    while read -r dll; do
      case "${dll,,}" in
        kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
        *) fail "$file imports $dll, which is not part of every Windows" ;;
      esac
    done <<<"$imports"
    ;;
  *) fail "unknown kind $kind" ;;
esac

echo "exports: $(tr '\n' ' ' <<<"$actual")"
[ "$actual" = "$expected" ] || fail "exports differ from the three entry points"
echo "ok"
