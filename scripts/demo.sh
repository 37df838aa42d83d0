#!/usr/bin/env bash
# The main job: builds the study library, the session runner corvane-host and the zone service
# corvane-zoned (preset release), shows what a host sees of the study, then runs a session.
#
#   scripts/demo.sh                       the crowd: six traders against corvane-zoned over HTTPS
#   scripts/demo.sh scripted [SCENARIO]   one trader, the service's answers scripted in the
#                                         scenario (default examples/drag-buy-line.toml)
#   scripts/demo.sh SCENARIO.toml         the same as scripted SCENARIO.toml
#
# The crowd: a CA and a certificate for the study's service host (zones.corvane.example unless
# the build names another) are made with openssl in a temporary folder, with a fresh database
# and six users whose tokens go to the runner through environment variables (never shown); the
# service listens on a free port of 127.0.0.1, the runner connects there (--connect-to) and checks
# the certificate against the CA (--ca-file); the service stops when the session has ended (or
# when the script stops, on any exit). Prints where the pictures, the transcript, the page and the
# service's logs are.
#
# Outputs: the crowd in out/crowd (the session in out/crowd/session, the service's logs beside
# it), the scripted demo in out/scripted, in the repository; CZ_DEMO_OUT names another folder.
# A SCENARIO, CZ_DEMO_OUT and CZ_BUILD_DIR given relative are taken from the caller's folder. A folder is only ever
# reused when a demo made it (the crowd's holds the file .corvane-demo; the session's folder is
# replaced by corvane-host only when it holds nothing but an earlier run's outputs): nothing is
# removed here. CZ_BUILD_DIR builds in another folder than build/release; CZ_JOBS sets the
# build's parallel jobs (the machine's cores by default).
set -euo pipefail
caller=$PWD
# A path the caller gave, as the caller's folder sees it (the script works from the repository's).
from_caller() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$caller/$1" ;;
  esac
}
cd "$(dirname "$0")/.."

mode=crowd
scenario=examples/crowd.toml
case "${1:-}" in
  "" | crowd) ;;
  scripted) mode=scripted scenario=${2:-examples/drag-buy-line.toml} ;;
  *.toml) mode=scripted scenario=$1 ;;
  *) echo "usage: scripts/demo.sh [crowd | scripted [SCENARIO] | SCENARIO.toml]" >&2; exit 1 ;;
esac
if [ "$mode" = scripted ] && { [ "$#" -ge 2 ] || [[ $1 == *.toml ]]; }; then
  scenario=$(from_caller "$scenario")
fi
out=out/$mode
[ -z "${CZ_DEMO_OUT:-}" ] || out=$(from_caller "$CZ_DEMO_OUT")
[ -z "${CZ_BUILD_DIR:-}" ] || CZ_BUILD_DIR=$(from_caller "$CZ_BUILD_DIR")
if [ "$mode" = scripted ] && [ ! -f "$scenario" ]; then
  echo "scripts/demo.sh: $scenario: no such scenario file" >&2
  exit 1
fi
# The demo's folder: a new or empty one, marked, or one this demo marked before; never another.
if [ "$mode" = crowd ] && [ -e "$out" ] && [ ! -f "$out/.corvane-demo" ] &&
  ! { [ -d "$out" ] && [ -z "$(ls -A "$out")" ]; }; then
  echo "scripts/demo.sh: $out holds files this demo did not make; name another folder with" \
    "CZ_DEMO_OUT" >&2
  exit 1
fi
scripts/install-deps.sh

. scripts/lib/local-service.sh
release_build corvane_zones corvane-host corvane-zoned
host=$build/runner/corvane-host
zoned=$build/zoned/corvane-zoned
library=$build/src/corvane_zones.so

echo
echo "== what the host sees of the study"
"$host" describe --library "$library"

if [ "$mode" = scripted ]; then
  echo
  echo "== a session: $scenario (the zone service's answers are scripted in the scenario)"
  exec "$host" run "$scenario" --library "$library" --out "$out"
fi

# ---- the crowd ----
mkdir -p "$out"
echo "made by scripts/demo.sh: the crowd demo's outputs; the next crowd demo reuses this folder" \
  >"$out/.corvane-demo"
: >"$out/service.log"
: >"$out/service-access.log"
session=$out/session

echo
echo "== a CA and a certificate for the study's service host"
local_service_setup "Corvane demo CA"
echo "   for $service_host (in $work)"

echo "== a fresh database and the six traders as users of the service"
db=$work/zones.db
for name in ana ben cleo dev eli fay; do
  token=$("$zoned" user add "$name" --db "$db" 2>>"$out/service.log")
  export "CZ_TOKEN_${name^^}=$token"
done
unset token
"$zoned" user list --db "$db" | cut -f1,2

echo "== the zone service on 127.0.0.1, bands one point wide (log: $out/service.log)"
start_local_service "$out/service.log" --db "$db" --access-log "$out/service-access.log" \
  --band-width 1.00
echo "listening on port $port"

echo
echo "== a session: $scenario (six traders, their studies' requests go to the service)"
status=0
"$host" run "$scenario" --library "$library" --out "$session" \
  --connect-to "127.0.0.1:$port" --ca-file "$work/ca.pem" || status=$?
stop_service
echo
echo "ana's chart with the crowd's zones:  $session/ana-chart-1.svg"
echo "every trader's chart and the log:    $session/session.html"
echo "the transcript:                      $session/transcript.jsonl"
echo "the service's log and access log:    $out/service.log, $out/service-access.log"
exit "$status"
