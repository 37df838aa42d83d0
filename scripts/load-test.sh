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

if [ -n "${CZ_BUILD_DIR:-}" ]; then
  build=$CZ_BUILD_DIR
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
else
  build=build/release
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target corvane-zoned corvane-crowd-load >/dev/null
zoned=$build/zoned/corvane-zoned
client=$build/tests/crowd/corvane-crowd-load
service_host=$(sed -n 's|^CZ_SERVICE_BASE_URL:[A-Z]*=https://\([^/:]*\).*|\1|p' "$build/CMakeCache.txt")

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-load.XXXXXX")
chmod 700 "$work"
zoned_pid=
stop_service() {
  if [ -n "$zoned_pid" ] && kill -0 "$zoned_pid" 2>/dev/null; then
    kill -TERM "$zoned_pid" 2>/dev/null || true
    wait "$zoned_pid" 2>/dev/null || true
  fi
  zoned_pid=
}
trap 'stop_service; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

ssl() { openssl "$@" >>"$work/openssl.log" 2>&1; }
newkey=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
ssl req -x509 -new "${newkey[@]}" -days 2 -subj "/CN=Corvane load test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem"
ssl req -new "${newkey[@]}" -subj "/CN=$service_host" -keyout "$work/service.key" \
  -out "$work/service.csr"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$service_host" >"$work/service.ext"
ssl x509 -req -in "$work/service.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial 1 \
  -days 2 -extfile "$work/service.ext" -out "$work/service.pem"

"$client" users --db "$work/zones.db" --count "$traders" --tokens "$work/tokens"
"$zoned" serve --db "$work/zones.db" --cert "$work/service.pem" --key "$work/service.key" \
  --listen 127.0.0.1:0 --port-file "$work/port" --access-log "$work/access.log" \
  --rate-limit 0 --threads "$service_threads" 2>"$work/service.log" &
zoned_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  kill -0 "$zoned_pid" 2>/dev/null || { cat "$work/service.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/port" ] || { echo "corvane-zoned did not start listening" >&2; exit 1; }

options=()
[ "${CZ_LOAD_RECONNECT:-0}" = 1 ] && options+=(--reconnect)
echo "machine: $(nproc) cores, $(uname -sr); database in $work (on $(df -P "$work" | awk 'NR==2 {print $1}'))"
echo "service: --threads $service_threads --rate-limit 0; client: $threads threads"
status=0
"$client" run --tokens "$work/tokens" --port "$(cat "$work/port")" --ca "$work/ca.pem" \
  --host "$service_host" --threads "$threads" --requests "$requests" --seconds "$seconds" \
  --trade-every "${CZ_LOAD_TRADE_EVERY:-0}" "${options[@]}" || status=$?
stop_service
exit "$status"
