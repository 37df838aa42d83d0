#!/usr/bin/env bash
# The load test of the zone service: corvane-zoned pinned to two cores (taskset) on 127.0.0.1
# with a fresh database, a fresh CA and certificate and one user per simulated trader, and the
# client corvane-crowd-load on the other cores. In one run it measures, and prints requests per
# second and latency percentiles for each:
#   1. the traders at the study's rate (one request every 16 s each), each on a kept-alive TLS
#      connection of its own: 10,000 traders hold 10,000 connections open;
#   2. the same with a new TLS connection for every request;
#   3. a client at a steady rate while idle connections are held open, TCP only and
#      TLS-handshaken, without a request;
#   4. saturation: connections sending as fast as they are answered, kept alive;
#   5. the same against a static handler on the same server (`serve --static-answer`: the same
#      TLS, keep-alive and I/O threads, a fixed answer and no service behind it), for the ratio.
#      Both run at once on the same cores, and runs 4 and 5 alternate in short rounds
#      (4 5 5 4 4 5 ...), so that both are measured over the same minutes: a machine whose speed
#      moves from minute to minute moves both alike. The ratio is that of the medians of the
#      rounds; the ratio of each pair of neighbouring rounds is printed too.
# Not part of the test suite (its smoke, CZ_LOAD_SMOKE=1, is). Builds with the release preset (or
# in CZ_BUILD_DIR).
#
#   scripts/load-test.sh
#
# Settings (environment):
#   CZ_LOAD_TRADERS=10000         simulated traders, each a user of its own
#   CZ_LOAD_PERIOD=16             seconds between two requests of one trader
#   CZ_LOAD_SECONDS=64            length of run 1 (its first two periods are its warm-up, so it
#                                 measures only past them); 2 takes half of it, 3 a quarter
#   CZ_LOAD_IDLE=1000             idle connections of each kind in run 3
#   CZ_LOAD_SATURATE_SECONDS=5    length of each round of runs 4 and 5 (it was the length of
#                                 the whole run, 15 s, before they ran in rounds)
#   CZ_LOAD_ROUNDS=6              rounds of each of runs 4 and 5
#   CZ_LOAD_CONNECTIONS=64        connections of runs 4 and 5
#   CZ_LOAD_TRADE_EVERY=0         N: every Nth request a trade data report instead
#   CZ_LOAD_SERVICE_CORES=0,1     the cores of the service (taskset -c)
#   CZ_LOAD_CLIENT_CORES=         the cores of the client (taskset -c, e.g. 4-8); by default
#                                 every core the service does not have. With fewer than 4 cores
#                                 nothing is pinned, these two are not used, and it says so
# A run whose requests failed or got another answer than zones or acknowledgements makes the exit
# status 2 (the client's), and the script names the run at the end.
#   CZ_LOAD_SMOKE=1               a few seconds of each run with a few traders (the suite's smoke)
#   CZ_LOAD_BUILT=DIR             use the binaries of this build folder, build nothing
#   CZ_LOAD_SCRAPE=1              the service's /metrics read every second through runs 1 and 2,
#                                 as Prometheus would (0: not read); after run 1 the service's
#                                 own figures of it are printed from its metrics
#   CZ_LOAD_SERVE_OPTIONS=        more options of serve, split at spaces (--snapshot-interval 1)
# The service's per-user rate limit is turned off (--rate-limit 0), for the saturation runs, and
# its per-address connection bound lifted (all traders share 127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=${CZ_LOAD_SMOKE:-0}
if [ "$smoke" = 1 ]; then
  traders=${CZ_LOAD_TRADERS:-40} period=${CZ_LOAD_PERIOD:-2} seconds=${CZ_LOAD_SECONDS:-6}
  idle=${CZ_LOAD_IDLE:-20} saturate_seconds=${CZ_LOAD_SATURATE_SECONDS:-1}
  rounds=${CZ_LOAD_ROUNDS:-2} connections=${CZ_LOAD_CONNECTIONS:-4}
else
  traders=${CZ_LOAD_TRADERS:-10000} period=${CZ_LOAD_PERIOD:-16} seconds=${CZ_LOAD_SECONDS:-64}
  idle=${CZ_LOAD_IDLE:-1000} saturate_seconds=${CZ_LOAD_SATURATE_SECONDS:-5}
  rounds=${CZ_LOAD_ROUNDS:-6} connections=${CZ_LOAD_CONNECTIONS:-64}
fi
trade_every=${CZ_LOAD_TRADE_EVERY:-0}

. scripts/lib/local-service.sh
load_test_build
client=$build/tests/crowd/corvane-crowd-load
local_service_setup "Corvane load test CA"

# Every connection is an open file, on both sides.
needed=$((traders + 2 * idle + connections + 1024))
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$needed" ]; then
  ulimit -n "$needed" 2>/dev/null || echo "the open-file limit $(ulimit -n) is below $needed" >&2
fi

# The service on its cores, the client on the others; on a machine of fewer than four cores
# nothing is pinned.
cores=$(nproc)
service_cores=${CZ_LOAD_SERVICE_CORES:-0,1}
client_pin=()
zoned=$build/zoned/corvane-zoned
if [ "$cores" -ge 4 ]; then
  # The cores named, each once, in order: the client's, or every core this script may run on
  # that the service does not have.
  client_cores=$(python3 -c "
import os, sys
def cores(text):
    named=set()
    for part in text.split(','):
        a,_,b=part.partition('-'); named.update(range(int(a),int(b or a)+1))
    return named
chosen=cores(sys.argv[2]) if sys.argv[2] else os.sched_getaffinity(0)-cores(sys.argv[1])
print(','.join(str(c) for c in sorted(chosen)))" "$service_cores" "${CZ_LOAD_CLIENT_CORES:-}")
  printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$service_cores" "$build/zoned/corvane-zoned" \
    >"$work/zoned-pinned"
  chmod 700 "$work/zoned-pinned"
  zoned=$work/zoned-pinned
  client_pin=(taskset -c "$client_cores")
  client_threads=$(($(tr ',' '\n' <<<"$client_cores" | wc -l)))
  pinning="service on cores $service_cores, client on cores $client_cores"
else
  pinning="not pinned ($cores cores)"
  client_threads=$cores
  echo "load-test.sh: $cores cores here, fewer than 4: the service and the client share them," \
    "nothing is pinned$([ -z "${CZ_LOAD_SERVICE_CORES:-}${CZ_LOAD_CLIENT_CORES:-}" ] ||
      echo ", and CZ_LOAD_SERVICE_CORES and CZ_LOAD_CLIENT_CORES are not used")" >&2
fi
# The client's TLS handshakes (with the check of the service's certificate) cost it as much as
# the service: it gets a thread per core of its own, up to 16.
client_threads=$((client_threads < 2 ? 2 : client_threads > 16 ? 16 : client_threads))

"$client" users --db "$work/zones.db" --count "$traders" --tokens "$work/tokens" 2>/dev/null
# Every simulated trader connects from 127.0.0.1: the per-address bound must hold them all.
serve_options=(--access-log "$work/access.log" --rate-limit 0 --band-width 0.25
  --max-connections-per-address "$needed")
read -ra more_serve_options <<<"${CZ_LOAD_SERVE_OPTIONS:-}"
serve_options+=("${more_serve_options[@]}")

echo "machine: $(nproc --all) cores ($cores of them this script's), $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "database in $work (on $(df -P "$work" | awk 'NR==2 {print $1}'))"
echo "$pinning; client threads $client_threads; $traders traders on 4 instruments;" \
  "open-file limit $(ulimit -n)"

summary=()
status=0
failed_runs=()
# run NAME ARGS...: one run of the client; its figures are printed and, unless $quiet is set,
# kept for the summary. $last_rps is its requests per second.
run() {
  local name=$1
  shift
  [ -n "${quiet:-}" ] || { echo; echo "== $name"; }
  local out
  out=$("${client_pin[@]}" "$client" run --tokens "$work/tokens" --port "$port" \
    --ca "$work/ca.pem" --host "$service_host" --trade-every "$trade_every" \
    --client-threads "$client_threads" "$@") || {
    status=$?
    failed_runs+=("$name")
  }
  last_rps=$(sed -n 's/.*: \([0-9.]*\) requests per second/\1/p' <<<"$out")
  local latency answers
  latency=$(sed -n 's/^latency ms[^:]*: //p' <<<"$out")
  answers=$(sed -n 's/^answers: //p' <<<"$out")
  if [ -n "${quiet:-}" ]; then
    # A round: a line of its own, the client's whole output only when it failed.
    [ "$status" = 0 ] || echo "$out"
    last_line="$last_rps requests per second, $latency; $answers"
    return
  fi
  echo "$out"
  summary+=("$(printf '%-52s %9s req/s  %s\n%-52s %s' "$name" "$last_rps" "$latency" "" "$answers")")
}

start_local_service "$work/service.log" --db "$work/zones.db" "${serve_options[@]}" \
  --admin-listen 127.0.0.1:0
service_port=$port
sed -n 's/^\([0-9T:.Z-]* \)\{0,1\}corvane-zoned: listening/service: listening/p' "$work/service.log"
admin_port=$(sed -n 's|.*health and metrics on http://127.0.0.1:\([0-9]*\)/healthz.*|\1|p' \
  "$work/service.log")
scraper=
if [ "${CZ_LOAD_SCRAPE:-1}" = 1 ]; then
  (while sleep 1; do curl -s -o /dev/null "http://127.0.0.1:$admin_port/metrics" || true; done) &
  scraper=$!
fi
# The service's own view of the zone data requests so far, from its metrics: requests by
# outcome, and the share answered within each latency bound.
service_figures() {
  curl -s "http://127.0.0.1:$admin_port/metrics" | python3 -c '
import re, sys
text = sys.stdin.read()
outcomes = {m[0]: int(m[1]) for m in re.findall(
    r"corvane_requests_total\{type=\"1\",status=\"\d+\",outcome=\"(\w+)\"\} (\d+)", text)}
buckets = [(m[0], int(m[1])) for m in re.findall(
    r"corvane_request_seconds_bucket\{type=\"1\",le=\"([^\"]+)\"\} (\d+)", text)]
total = buckets[-1][1] if buckets else 0
print("service metrics, zone data: " + ", ".join("%s %d" % kv for kv in sorted(outcomes.items())))
if total:
    print("  within: " + ", ".join("%s s %.4f" % (le, n / total) for le, n in buckets
                                    if le in ("1e-05", "2.5e-05", "5e-05", "0.0001", "0.00025", "0.001")))
for name in ("process_resident_memory_bytes", "process_open_fds", "process_cpu_seconds_total"):
    m = re.search(r"\n" + name + r" (\S+)", text)
    if m: print("  %s %s" % (name, m.group(1)))'
}

# The first two periods open the connections (each trader's first request has its handshake):
# they are counted apart, as the warm-up.
run "1. at the study's rate, kept alive" --period "$period" --seconds "$seconds" \
  --warmup $((2 * period))
service_figures
run "2. at the study's rate, new TLS connection each" --period "$period" \
  --seconds $((seconds / 2)) --reconnect
[ -z "$scraper" ] || { kill "$scraper" 2>/dev/null; wait "$scraper" 2>/dev/null || true; }

# The static handler beside the service, on the same cores: the same server and options, no
# service behind it. Whichever is not in its round is idle.
port_file=$work/static-port start_local_service "$work/static.log" --db "$work/static.db" \
  "${serve_options[@]}" --static-answer
static_port=$port
saturate=(--connections "$connections" --seconds "$saturate_seconds")
# One round of each first, unmeasured, so that both have their connections' first handshakes
# and their caches behind them.
port=$service_port quiet=1 run warm-up "${saturate[@]}"
port=$static_port quiet=1 run warm-up "${saturate[@]}"
echo
echo "== 4. and 5., saturation, kept alive: service (4) and static handler (5) in alternating" \
  "rounds of ${saturate_seconds} s"
service_rounds=() static_rounds=()
for ((round = 0; round < 2 * rounds; round++)); do
  # 4 5 5 4 4 5 5 4 ...: each handler goes first as often as second.
  if (((round + round / 2) % 2 == 0)); then
    port=$service_port quiet=1 run 4 "${saturate[@]}"
    service_rounds+=("$last_rps")
    echo "round $((round + 1)), 4, service:        $last_line"
  else
    port=$static_port quiet=1 run 5 "${saturate[@]}"
    static_rounds+=("$last_rps")
    echo "round $((round + 1)), 5, static handler: $last_line"
  fi
done
stop_service

# A client of 100 requests a second (for enough samples) beside idle connections, opened before
# it begins. The service's head deadline is raised for this run so that they stay open all
# along; with the default of 10 s it drops them, as it should.
start_local_service "$work/idle.log" --db "$work/zones.db" "${serve_options[@]}" \
  --head-timeout 120
run "3. beside ${idle} idle TCP + ${idle} idle TLS connections" --period 1 \
  --traders $((traders < 100 ? traders : 100)) --seconds $((seconds / 4 > 2 ? seconds / 4 : 2)) \
  --warmup 1 --idle-tcp "$idle" --idle-tls "$idle"
stop_service

echo
echo "== summary ($pinning)"
printf '%s\n' "${summary[@]}"
python3 - "${rounds}" "${service_rounds[@]}" "${static_rounds[@]}" <<'PY'
import statistics, sys
n = int(sys.argv[1])
values = [float(v or 0) for v in sys.argv[2:]]
service, static = values[:n], values[n:]
# The rounds ran 4 5 5 4 4 5 ...: pair i is service round i with static round i.
pairs = ', '.join('%.2f' % (s / t if t else 0) for s, t in zip(service, static))
s, t = statistics.median(service), statistics.median(static)
print('%-52s %9.0f req/s  (rounds %s)' % ('4. saturation, service, median', s,
      ' '.join('%.0f' % v for v in service)))
print('%-52s %9.0f req/s  (rounds %s)' % ('5. saturation, static handler, median', t,
      ' '.join('%.0f' % v for v in static)))
print('service / static handler at saturation: %.2f (medians; pairs of rounds: %s)' %
      (s / t if t else 0, pairs))
PY
if [ "$status" != 0 ]; then
  echo "load-test.sh: exit status $status: run(s) ${failed_runs[*]} had requests that failed or" \
    "were answered with another status, NF or NS (their \"answers:\" lines above)" >&2
fi
exit "$status"
