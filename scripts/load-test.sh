#!/usr/bin/env bash
# The load test of the zone service: corvane-zoned on 127.0.0.1 with a fresh database, a fresh
# CA and certificate, and one user per simulated trader; the client corvane-crowd-load sends the
# study's zone data requests from several threads, bounded in requests and in seconds, and prints
# the requests per second and the latency percentiles. Not part of the test suite (a smoke test of
# the client is). Builds with the release preset (or in CZ_BUILD_DIR).
#
#   scripts/load-test.sh
#
# Settings (environment):
#   CZ_LOAD_TRADERS=3000          simulated traders, each a user of its own
#   CZ_LOAD_THREADS=16            client threads, one connection each
#   CZ_LOAD_REQUESTS=40000        requests in all, at most
#   CZ_LOAD_SECONDS=60            seconds, at most
#   CZ_LOAD_SERVICE_THREADS=16    the service's worker threads (--threads)
#   CZ_LOAD_RECONNECT=0           1: a new connection and TLS handshake for every request
#   CZ_LOAD_TRADE_EVERY=0         N: every Nth request a trade data report instead
# The service's per-user rate limit is turned off (--rate-limit 0): the client sends as fast as
# the service answers, far more often than a study does (one request every 16 s).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

traders=${CZ_LOAD_TRADERS:-3000}
threads=${CZ_LOAD_THREADS:-16}
requests=${CZ_LOAD_REQUESTS:-40000}
seconds=${CZ_LOAD_SECONDS:-60}
service_threads=${CZ_LOAD_SERVICE_THREADS:-16}

. scripts/lib/local-service.sh
release_build corvane-zoned corvane-crowd-load >/dev/null
zoned=$build/zoned/corvane-zoned
client=$build/tests/crowd/corvane-crowd-load
local_service_setup "Corvane load test CA"

"$client" users --db "$work/zones.db" --count "$traders" --tokens "$work/tokens"
start_local_service "$work/service.log" --db "$work/zones.db" --access-log "$work/access.log" \
  --rate-limit 0 --threads "$service_threads"

options=()
[ "${CZ_LOAD_RECONNECT:-0}" = 1 ] && options+=(--reconnect)
echo "machine: $(nproc) cores, $(uname -sr); database in $work (on $(df -P "$work" | awk 'NR==2 {print $1}'))"
echo "service: --threads $service_threads --rate-limit 0; client: $threads threads"
status=0
"$client" run --tokens "$work/tokens" --port "$port" --ca "$work/ca.pem" \
  --host "$service_host" --threads "$threads" --requests "$requests" --seconds "$seconds" \
  --trade-every "${CZ_LOAD_TRADE_EVERY:-0}" "${options[@]}" || status=$?
stop_service
exit "$status"
