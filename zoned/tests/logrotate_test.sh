#!/usr/bin/env bash
# logrotate_test.sh - deploy/logrotate.conf as logrotate reads it: the shipped file parses, and a
# copy of it aimed at a folder of this test rotates a log as the service needs: the log moved
# away, no new file made (the service makes its own after SIGHUP), the postrotate step run once.
# Usage: logrotate_test.sh LOGROTATE CONF
set -euo pipefail
logrotate=$1 conf=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/cz-logrotate.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

"$logrotate" --debug --state "$work/state-debug" "$conf" >"$work/debug.out" 2>&1 ||
  { cat "$work/debug.out"; echo "FAIL: logrotate does not take $conf"; exit 1; }

mkdir "$work/log"
echo "one request" >"$work/log/access.log"
sed -e "s|/var/log/corvane-zoned/|$work/log/|" \
    -e "s|systemctl reload corvane-zoned.service.*|echo reloaded >>$work/postrotate|" \
    "$conf" >"$work/logrotate.conf"
grep -q "$work/log/" "$work/logrotate.conf" || { echo "FAIL: no log path to aim at in $conf"; exit 1; }
"$logrotate" --force --state "$work/state" "$work/logrotate.conf"

fail=0
[ -e "$work/log/access.log.1" ] || { echo "FAIL: the log was not moved to access.log.1"; fail=1; }
[ ! -e "$work/log/access.log" ] || { echo "FAIL: logrotate made a new access.log itself"; fail=1; }
[ "$(cat "$work/postrotate" 2>/dev/null)" = reloaded ] ||
  { echo "FAIL: the postrotate step did not run once"; fail=1; }
[ $fail = 0 ] && echo "ok: the shipped file parses; a rotation moves the log and reloads once"
exit $fail
