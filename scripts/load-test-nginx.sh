#!/usr/bin/env bash
# The zone service's front measured beside nginx: corvane-zoned (release build, `serve
# --rate-limit 0`, 400 users on 4 instruments, six lines a side) and nginx (Debian's nginx-light,
# 2 workers, a fixed 72-byte zone text) run at once on the same cores, over the same EC P-256
# certificate and the same TLS versions and suites, and clients no one here wrote measure them in
# alternating rounds (service, nginx, nginx, service, ...), each server idle while the other is
# measured:
#   1. 400 kept-alive connections at saturation (wrk, zone data requests by
#      scripts/lib/zone_request.lua): requests a second, p50 and p99;
#   2. a new TCP connection and full TLS handshake per request (wrk, Connection: close, 64
#      connections): requests a second, p99;
#   3. 15,000 idle TLS connections held, each after one request (OpenSSL through Python's ssl,
#      scripts/lib/tls_idle_client.py), each round on a server started for it: the resident
#      memory grown per connection (VmRSS of the service; the sum over nginx's master and
#      workers), and meanwhile a real client's request over a new, verified TLS connection 20
#      times a second from 127.0.0.2: its p99;
# and then the service alone:
#   4. 19,000 traders at the study's rate (one request each 16 s, each on a kept connection of its
#      own; corvane-crowd-load): every request answered, p99, resident memory per connection.
# Prints the ratios of 1 to 3 and the figures of 4. nginx's configuration is made in the script's
# temporary folder, removed at the end; nginx runs as a child (daemon off) on a free port of
# 127.0.0.1, never the system's nginx. Not part of the test suite (its smoke, CZ_NGINX_SMOKE=1,
# is). Builds with the release preset (or uses CZ_LOAD_BUILT=DIR).
#
#   scripts/load-test-nginx.sh
#
# Settings (environment):
#   CZ_NGINX_SERVER_CORES=13,14   the cores of both servers (taskset -c)
#   CZ_NGINX_CLIENT_CORES=11,12   the cores of the clients; wrk runs a thread on each
#   CZ_NGINX_ROUNDS=6             measured rounds of each server in runs 1 and 2
#   CZ_NGINX_ROUND_SECONDS=5      length of one round
#   CZ_NGINX_KEPT=400             connections of run 1
#   CZ_NGINX_HANDSHAKES=64        connections of run 2
#   CZ_NGINX_IDLE=15000           idle connections of run 3
#   CZ_NGINX_IDLE_ROUNDS=2        rounds of each server in run 3
#   CZ_NGINX_PROBE_SECONDS=10     length of the real client's requests in each round of run 3
#   CZ_NGINX_TRADERS=19000        traders of run 4 (0 leaves run 4 out)
#   CZ_NGINX_CROWD_SECONDS=64     length of run 4; its first two periods are its warm-up
#   CZ_NGINX_RUNS="1 2 3 4"      the runs to make (the others are left out of the summary)
#   CZ_NGINX_SMOKE=1              a few seconds of each run with a few connections (the suite's
#                                 smoke); nothing pinned unless the cores are named
#   CZ_LOAD_BUILT=DIR             use the binaries of this build folder, build nothing
# Needs wrk, nginx, python3 and taskset (exit status 2 when one is missing) and an open-file
# limit above the most connections of a run plus 1,000 (raised here up to the hard limit, and
# the hard limit itself where the script may: as root with CAP_SYS_RESOURCE; otherwise raise it
# before, e.g. `ulimit -Hn 40000` as root, or run with fewer connections). Exit status 1 when a
# run measured nothing or a client saw an error.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=${CZ_NGINX_SMOKE:-0}
if [ "$smoke" = 1 ]; then
  rounds=${CZ_NGINX_ROUNDS:-1} round_seconds=${CZ_NGINX_ROUND_SECONDS:-1}
  kept=${CZ_NGINX_KEPT:-20} handshakes=${CZ_NGINX_HANDSHAKES:-4} idle=${CZ_NGINX_IDLE:-100}
  idle_rounds=${CZ_NGINX_IDLE_ROUNDS:-1} probe_seconds=${CZ_NGINX_PROBE_SECONDS:-1}
  traders=${CZ_NGINX_TRADERS:-50} crowd_seconds=${CZ_NGINX_CROWD_SECONDS:-8} period=2
  server_cores=${CZ_NGINX_SERVER_CORES:-} client_cores=${CZ_NGINX_CLIENT_CORES:-}
else
  rounds=${CZ_NGINX_ROUNDS:-6} round_seconds=${CZ_NGINX_ROUND_SECONDS:-5}
  kept=${CZ_NGINX_KEPT:-400} handshakes=${CZ_NGINX_HANDSHAKES:-64} idle=${CZ_NGINX_IDLE:-15000}
  idle_rounds=${CZ_NGINX_IDLE_ROUNDS:-2} probe_seconds=${CZ_NGINX_PROBE_SECONDS:-10}
  traders=${CZ_NGINX_TRADERS:-19000} crowd_seconds=${CZ_NGINX_CROWD_SECONDS:-64} period=16
  server_cores=${CZ_NGINX_SERVER_CORES:-13,14} client_cores=${CZ_NGINX_CLIENT_CORES:-11,12}
fi
users=400
runs=" ${CZ_NGINX_RUNS:-1 2 3 4} "
wanted() { [[ $runs == *" $1 "* ]]; }

fail() {
  echo "load-test-nginx.sh: $1" >&2
  exit "${2:-1}"
}

# What the runs need, said before anything is built or started.
PATH=$PATH:/usr/sbin
missing=()
for tool in wrk nginx python3 taskset openssl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || fail "missing: ${missing[*]} (Debian's wrk, nginx-light, python3,
util-linux, openssl; scripts/install-deps.sh installs them)" 2
# cores_ok CORES: whether every core of the list (taskset's form, 1,2 or 0-3) is one this script
# may run on.
cores_ok() {
  python3 -c "
import os, sys
named = set()
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    named.update(range(int(a), int(b or a) + 1))
sys.exit(0 if named <= os.sched_getaffinity(0) else 1)" "$1" 2>/dev/null
}
server_pin=() client_pin=()
if [ -n "$server_cores$client_cores" ]; then
  [ -n "$server_cores" ] && [ -n "$client_cores" ] ||
    fail "name both CZ_NGINX_SERVER_CORES and CZ_NGINX_CLIENT_CORES, or neither" 2
  for cores in "$server_cores" "$client_cores"; do
    cores_ok "$cores" || fail "cores $cores are not all cores this script may run on
($(taskset -cp $$ | sed 's/.*: //')): set CZ_NGINX_SERVER_CORES and CZ_NGINX_CLIENT_CORES" 2
  done
  server_pin=(taskset -c "$server_cores") client_pin=(taskset -c "$client_cores")
  client_threads=$(python3 -c "
import sys
print(sum(int(b or a) - int(a) + 1 for a, _, b in (p.partition('-') for p in sys.argv[1].split(','))))
" "$client_cores")
  pinning="servers on cores $server_cores, clients on cores $client_cores"
else
  client_threads=2
  pinning="not pinned"
fi

# Every connection is an open file, on both sides.
needed=$(((idle > traders ? idle : traders) + 1000))
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$needed" ]; then
  ulimit -Hn "$needed" 2>/dev/null || true
fi
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$needed" ]; then
  fail "the open-file limit is $(ulimit -n) (hard $(ulimit -Hn)) and cannot be raised here to
the $needed the runs need: raise the hard limit first (as root: ulimit -Hn $needed) or lower
CZ_NGINX_IDLE and CZ_NGINX_TRADERS" 2
fi

. scripts/lib/local-service.sh
load_test_build
crowd_client=$build/tests/crowd/corvane-crowd-load
[ -x "$build/zoned/corvane-zoned" ] && [ -x "$crowd_client" ] ||
  fail "no corvane-zoned or corvane-crowd-load in $build" 2
local_service_setup "Corvane nginx bar CA"
nginx_pid=
# nginx first (its folder is in $work), then the services and $work itself.
trap '[ -n "$nginx_pid" ] && stop_nginx; stop_service; [ -d "$work" ] && rm -rf -- "$work"' EXIT

printf '#!/bin/sh\nexec %s %s "$@"\n' "${server_pin[*]}" "$build/zoned/corvane-zoned" \
  >"$work/zoned-pinned"
chmod 700 "$work/zoned-pinned"
zoned=$work/zoned-pinned
"$crowd_client" users --db "$work/zones.db" --count "$users" --tokens "$work/tokens" 2>/dev/null
# Every client comes from loopback: the per-address bound would refuse the idle connections and
# the traders of one address. The timeouts outlast the idle run, as nginx's do.
serve_options=(--rate-limit 0 --max-connections-per-address 100000 --access-log "$work/access.log")
start_local_service "$work/service.log" --db "$work/zones.db" "${serve_options[@]}" \
  --head-timeout 600 --keep-alive-timeout 600
service_port=$port

# nginx: 2 workers, the service's certificate, TLS versions and TLS 1.2 suites, one session
# ticket a handshake and no session cache as the service, an access log as the service keeps.
nginx_dir=$work/nginx
mkdir -m 700 "$nginx_dir"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$nginx_dir/nginx.conf" <<EOF
# Made by scripts/load-test-nginx.sh for one run; removed with its folder.
daemon off;
master_process on;
worker_processes 2;
worker_rlimit_nofile $(ulimit -n);
pid $nginx_dir/nginx.pid;
lock_file $nginx_dir/nginx.lock;
error_log $nginx_dir/error.log warn;
events { worker_connections $(($(ulimit -n) - 100)); }
http {
  access_log $nginx_dir/access.log;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  keepalive_timeout 600s;
  keepalive_requests 100000000;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
  ssl_prefer_server_ciphers on;
  ssl_session_cache off;
  ssl_conf_command NumTickets 1;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/service.pem;
    ssl_certificate_key $work/service.key;
    location / {
      default_type text/plain;
      return 200 ":B^98.50^98.75^3^2^4^50:S^101.25^101.50^1^1^4^25:B^97.75^98.00^2^2^4^50:";
    }
  }
}
EOF
# start_nginx: nginx on its cores, as a child; waits until it listens. stop_nginx: stops it.
start_nginx() {
  "${server_pin[@]}" nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log" \
    2>>"$nginx_dir/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
      "$nginx_port" 2>/dev/null && return
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$nginx_dir/error.log" >&2
  fail "nginx did not start" 2
}
stop_nginx() {
  kill -TERM "$nginx_pid" 2>/dev/null && wait "$nginx_pid" || true
  nginx_pid=
}
start_nginx

echo "machine: $(nproc --all) cores, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$(nginx -v 2>&1 | sed 's/.*: //'), $(wrk -v 2>&1 | head -n 1 | cut -d' ' -f1-2), $(python3 -c 'import ssl; print(ssl.OPENSSL_VERSION)')"
echo "$pinning; wrk threads $client_threads; $users users on 4 instruments, six lines a side;" \
  "open-file limit $(ulimit -n); service on port $service_port, nginx on port $nginx_port"

results=$work/results
: >"$results"
status=0
# busy_shares: how busy the server cores and the client cores were between $work/cpu-before and
# $work/cpu-after (/proc/stat), as "server_busy=P client_busy=P" in percent: a client whose cores
# are all busy measures itself, not the server.
busy_shares() {
  python3 - "$work/cpu-before" "$work/cpu-after" "$server_cores" "$client_cores" <<'PY'
import sys
def cores(text):
    named = set()
    for part in text.split(','):
        a, _, b = part.partition('-')
        named.update(range(int(a), int(b or a) + 1))
    return named
def times(path):
    # cpuN user nice system idle iowait irq softirq steal ...: idle and iowait are not busy.
    out = {}
    for line in open(path):
        name, *values = line.split()
        values = [int(v) for v in values[:8]]
        out[int(name[3:])] = (sum(values), values[3] + values[4])
    return out
before, after = times(sys.argv[1]), times(sys.argv[2])
def busy(named):
    total = sum(after[c][0] - before[c][0] for c in named)
    idle = sum(after[c][1] - before[c][1] for c in named)
    return 100.0 * (total - idle) / total if total else 0
print('server_busy=%.0f client_busy=%.0f' % (busy(cores(sys.argv[3])), busy(cores(sys.argv[4]))))
PY
}

# measure RUN SERVER PORT WRK_ARGS...: one round of wrk against 127.0.0.1:PORT; unless RUN is
# warm-up, its figures go to $results as "RUN SERVER requests=... seconds=... errors=...
# non2xx=... p50_ms=... p99_ms=..." (zone_request.lua's line).
measure() {
  local run=$1 server=$2 port=$3 out line
  shift 3
  grep '^cpu[0-9]' /proc/stat >"$work/cpu-before"
  out=$("${client_pin[@]}" wrk -t "$client_threads" -d "${round_seconds}s" --timeout 5s "$@" \
    -s scripts/lib/zone_request.lua "https://127.0.0.1:$port/" -- "$work/tokens" 2>&1) || true
  grep '^cpu[0-9]' /proc/stat >"$work/cpu-after"
  line=$(sed -n 's/^wrk-result //p' <<<"$out")
  [ -z "$line" ] || [ -z "$server_cores" ] || line+=" $(busy_shares)"
  if [ -z "$line" ]; then
    echo "  $run, $server: wrk gave no figures:"
    sed 's/^/    /' <<<"$out"
    status=1
    return
  fi
  if [[ $line == requests=0\ * ]]; then
    echo "  $run, $server: no request answered"
    status=1
    return
  fi
  [ "$run" = warm-up ] && return
  echo "$run $server $line" >>"$results"
  echo "  $server: $line"
}

# alternate RUN WRK_ARGS...: an unmeasured round of each, then the measured rounds, service
# nginx nginx service ... so that each goes first as often as second.
alternate() {
  local run=$1 round
  shift
  measure warm-up service "$service_port" "$@"
  measure warm-up nginx "$nginx_port" "$@"
  for ((round = 0; round < 2 * rounds; round++)); do
    if (((round + round / 2) % 2 == 0)); then
      measure "$run" service "$service_port" "$@"
    else
      measure "$run" nginx "$nginx_port" "$@"
    fi
  done
}

if wanted 1; then
  echo
  echo "== 1. $kept kept-alive connections at saturation, rounds of $round_seconds s"
  alternate kept -c "$kept" --latency
fi
if wanted 2; then
  echo
  echo "== 2. a new TCP connection and TLS handshake per request, $handshakes connections"
  alternate handshake -c "$handshakes" -H "Connection: close"
fi

# idle_round SERVER PORT PID: one round of run 3.
idle_round() {
  local out line
  out=$("${client_pin[@]}" python3 scripts/lib/tls_idle_client.py --port "$2" --pid "$3" \
    --count "$idle" --tokens "$work/tokens" --ca "$work/ca.pem" --host "$service_host" \
    --probe-seconds "$probe_seconds" 2>&1) || true
  line=$(sed -n 's/^idle-result //p' <<<"$out")
  if [ -z "$line" ] || ! grep -q 'probe_p99_ms=' <<<"$line"; then
    echo "  $1: the idle client measured nothing: $out"
    status=1
    return
  fi
  echo "idle $1 $line" >>"$results"
  echo "  $1: $line"
}
# Each round of run 3 on a server started for it: neither gives all the memory of a round's
# connections back to the system after they close (nginx keeps its pools), so a second round on
# the same process would find its memory already there.
stop_nginx
stop_service
if wanted 3; then
  echo
  echo "== 3. $idle idle TLS connections held (each after one request), a real client meanwhile"
  for ((round = 0; round < 2 * idle_rounds; round++)); do
    if (((round + round / 2) % 2 == 0)); then
      port_file=$work/idle-$round.port start_local_service "$work/service.log" \
        --db "$work/zones.db" "${serve_options[@]}" --head-timeout 600 --keep-alive-timeout 600
      idle_round service "$port" "$zoned_pid"
      stop_service
    else
      start_nginx
      idle_round nginx "$nginx_port" "$nginx_pid"
      stop_nginx
    fi
  done
fi

# 4. The traders at the study's rate on a service of their own (a database of that many users).
if wanted 4 && [ "$traders" -gt 0 ]; then
  echo
  echo "== 4. $traders traders at the study's rate, one request each $period s, kept connections"
  "$crowd_client" users --db "$work/crowd.db" --count "$traders" --tokens "$work/crowd-tokens" \
    2>/dev/null
  port_file=$work/crowd-port start_local_service "$work/crowd.log" --db "$work/crowd.db" \
    "${serve_options[@]}"
  rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$zoned_pid/status"; }
  crowd_before=$(rss_kb)
  (
    while kill -0 "$zoned_pid" 2>/dev/null; do
      rss_kb
      sleep 1
    done
  ) >"$work/crowd-rss" 2>/dev/null &
  sampler=$!
  out=$("${client_pin[@]}" "$crowd_client" run --tokens "$work/crowd-tokens" --port "$port" \
    --ca "$work/ca.pem" --host "$service_host" --client-threads "$client_threads" \
    --period "$period" --seconds "$crowd_seconds" --warmup $((2 * period))) || status=1
  crowd_peak=$(sort -n "$work/crowd-rss" | tail -n 1)
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  echo "$out"
  # The client's lines as key=value: the latency once every connection is open, the answers.
  echo "crowd service traders=$traders rss_before_kb=$crowd_before rss_peak_kb=${crowd_peak:-0}" \
    "$(sed -n 's/^requests \([0-9]*\) answered.*/answered=\1/p' <<<"$out")" \
    "$(sed -n 's/^latency ms (from the time due, every connection open): p50 \([0-9.]*\).*p99 \([0-9.]*\).*/p50_ms=\1 p99_ms=\2/p' <<<"$out")" \
    "$(sed -n 's/^answers: zones \([0-9]*\), .*NF or NS \([0-9]*\), other status \([0-9]*\), no answer \([0-9]*\)/zones=\1 nf_ns=\2 other=\3 no_answer=\4/p' <<<"$out")" \
    >>"$results"
  stop_service
fi

echo
echo "== summary ($pinning)"
python3 scripts/lib/nginx_bar_summary.py "$results" "$runs" || status=1
exit "$status"
