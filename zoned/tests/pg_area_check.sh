#!/usr/bin/env bash
# pg_area_check.sh - the check that scripts/test.sh makes before any test runs: with the system's
# temporary folder in a private folder, which the PostgreSQL servers' user cannot enter, it fails
# with a message that names that folder; with an open one it passes. (Run by a user other than
# root, the servers run as that user, who can enter a folder of his own: the check passes.)
#
# Part of the zone service's tests (zoned/CMakeLists.txt). Usage: pg_area_check.sh PG_SERVER_SCRIPT
set -u
script=$1
private=$(mktemp -d "${TMPDIR:-/tmp}/corvane-pg-check.XXXXXX")
# $private is the folder mktemp just made, and empty once the check has run.
trap 'rmdir "$private"' EXIT
chmod 700 "$private"

"$script" check || { echo "FAIL: the check refused the open temporary folder ${TMPDIR:-/tmp}"; exit 1; }

message=$(TMPDIR=$private "$script" check 2>&1)
status=$?
if [ "$(id -u)" -ne 0 ]; then
  [ "$status" -eq 0 ] || { echo "FAIL: a folder of the user's own refused: $message"; exit 1; }
  exit 0
fi
[ "$status" -ne 0 ] || { echo "FAIL: the check passed for the private folder $private"; exit 1; }
case $message in
  *"cannot enter $private "*) ;;
  *) echo "FAIL: the message does not name $private: $message"; exit 1 ;;
esac
[ -z "$(ls -A "$private")" ] || { echo "FAIL: the check left files in $private"; exit 1; }
echo "ok: $message"
