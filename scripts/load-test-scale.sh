#!/usr/bin/env bash
# The zone service scaled out, measured: the load client of scripts/load-test.sh (each simulated
# trader on a kept-alive TLS connection of its own at the study's rate, the same with a new TLS
# connection per request, and saturation) against, side by side in one run:
#   A. one instance on the embedded SQLite store (the default), on cores 0,1;
#   B. one instance on PostgreSQL, on cores 0,1;
#   C. three instances on that PostgreSQL database behind haproxy (deploy/haproxy.cfg, TLS passed
#      through), on cores 0,1 / 2,3 / 4,5, haproxy on 8,9.
# PostgreSQL (scripts/lib/pg-server.sh, fsync on) runs on cores 6,7 and the client on the cores
# from 10 on. Then the same service on its database cluster (zoned/tests/cluster/
# load_cluster.py: etcd, Patroni with a primary and a synchronous standby, each node in a network
# namespace of its own; needs root):
#   D. one instance on the cluster;
#   E. three instances on the cluster behind haproxy;
#   F. E at saturation while the primary is killed: the time to failover, the share answered
#      during it, and every acknowledged fill of a stream of trade reports checked on both nodes.
# Needs a machine of at least 12 cores; not part of the test suite. Builds with the release preset
# (or uses CZ_LOAD_BUILT=DIR).
#
#   scripts/load-test-scale.sh
#
# Settings (environment): CZ_LOAD_TRADERS=10000, CZ_LOAD_PERIOD=16, CZ_LOAD_SECONDS=32 (run 1;
# run 2 takes half), CZ_LOAD_SATURATE_SECONDS=10, CZ_LOAD_CONNECTIONS=64; CZ_LOAD_PARTS=ABCDEF
# (the configurations to run: ABC and DEF); the cluster's cores: CZ_LOAD_CLUSTER_INSTANCE_CORES
# (one list per instance, default 0,1 2,3 4,5), CZ_LOAD_CLUSTER_DB_CORES (primary and standby,
# default 6 7), CZ_LOAD_CLUSTER_OTHER_CORES (etcd and haproxy, default 8,9), the client on
# CZ_LOAD_CLIENT_CORES (default 10 to the last core, for every configuration).
set -euo pipefail
cd "$(dirname "$0")/.."

traders=${CZ_LOAD_TRADERS:-10000} period=${CZ_LOAD_PERIOD:-16} seconds=${CZ_LOAD_SECONDS:-32}
saturate_seconds=${CZ_LOAD_SATURATE_SECONDS:-10} connections=${CZ_LOAD_CONNECTIONS:-64}
[ "$(nproc)" -ge 12 ] || { echo "load-test-scale.sh needs at least 12 cores" >&2; exit 1; }

. scripts/lib/local-service.sh
load_test_build
client=$build/tests/crowd/corvane-crowd-load
zoned=$build/zoned/corvane-zoned
local_service_setup "Corvane scale test CA"
# Outside $work (0700): the server runs as a user of its own.
pg_dir=/tmp/czpg-load-$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }; done
  pids=()
  scripts/lib/pg-server.sh remove "$pg_dir" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
client_cores=${CZ_LOAD_CLIENT_CORES:-10-$(($(nproc) - 1))}
parts=${CZ_LOAD_PARTS:-ABCDEF}
# haproxy holds two descriptors per connection (the trader's and the instance's); where the
# open-file limit cannot hold them all, every configuration runs with fewer traders, alike.
if [ "$(ulimit -n)" != unlimited ]; then
  haproxy_maxconn=$((($(ulimit -n) - 500) / 2))
  if [ "$traders" -gt $((haproxy_maxconn - 500)) ]; then
    echo "the open-file limit $(ulimit -n) holds $haproxy_maxconn haproxy connections:" \
      "$((haproxy_maxconn - 500)) traders instead of $traders"
    traders=$((haproxy_maxconn - 500))
  fi
else
  haproxy_maxconn=$((traders + 1000))
fi

# start_instance NAME CORES ARGS...: corvane-zoned serve pinned to CORES; sets $instance_port.
# The clients (and haproxy) all connect from 127.0.0.1: the per-address bound is lifted.
start_instance() {
  local name=$1 cores=$2
  shift 2
  rm -f "$work/$name.port"
  taskset -c "$cores" "$zoned" serve --cert "$work/service.pem" --key "$work/service.key" \
    --listen 127.0.0.1:0 --port-file "$work/$name.port" --rate-limit 0 --band-width 0.25 \
    --max-connections-per-address 1000000 --access-log "$work/$name.access.log" "$@" \
    2>>"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 300); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  [ -s "$work/$name.port" ] || { cat "$work/$name.log" >&2; exit 1; }
  instance_port=$(cat "$work/$name.port")
}

stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }; done
  pids=()
}

summary=()
# measure NAME PORT: the three runs against 127.0.0.1:PORT.
measure() {
  local name=$1 port=$2 out label
  for run in kept new saturation; do
    case $run in
      kept) label="study's rate, kept alive"; args=(--period "$period" --seconds "$seconds") ;;
      new) label="study's rate, new TLS each"
        args=(--period "$period" --seconds $((seconds / 2)) --reconnect) ;;
      saturation) label="saturation, kept alive"
        args=(--connections "$connections" --seconds "$saturate_seconds") ;;
    esac
    out=$(taskset -c "$client_cores" "$client" run --tokens "$tokens" --port "$port" \
      --ca "$work/ca.pem" --host "$service_host" "${args[@]}") || true
    echo "== $name: $label"
    echo "$out"
    summary+=("$(printf '%-34s %-28s %9s req/s  %s  %s' "$name" "$label" \
      "$(sed -n 's/.*: \([0-9.]*\) requests per second/\1/p' <<<"$out")" \
      "$(sed -n 's/^latency ms[^:]*: //p' <<<"$out")" "$(sed -n 's/^answers: //p' <<<"$out")")")
  done
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $traders traders"

if [[ $parts == *[ABC]* ]]; then
# A. SQLite.
tokens=$work/sqlite.tokens
"$client" users --db "$work/zones.db" --count "$traders" --tokens "$tokens" 2>/dev/null
start_instance sqlite 0,1 --db "$work/zones.db"
measure "A. SQLite, 1 instance" "$instance_port"
stop_all

# B. PostgreSQL, one instance.
uri=$(CZ_PG_FSYNC=on taskset -c 6,7 scripts/lib/pg-server.sh init "$pg_dir")
tokens=$work/pg.tokens
"$client" users --db "$uri" --count "$traders" --tokens "$tokens" 2>/dev/null
start_instance pg1 0,1 --db "$uri"
measure "B. PostgreSQL, 1 instance" "$instance_port"
stop_all

# C. PostgreSQL, three instances behind haproxy, checked on their health listeners.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
env_args=()
for i in 1 2 3; do
  health=$(free_port)
  start_instance "pg3-$i" "$((2 * i - 2)),$((2 * i - 1))" --db "$uri" \
    --admin-listen "127.0.0.1:$health"
  env_args+=("CZ_ZONED_$i=127.0.0.1:$instance_port" "CZ_HEALTH_$i=$health")
done
front=$(free_port)
env CZ_FRONT="127.0.0.1:$front" CZ_MAXCONN=$haproxy_maxconn "${env_args[@]}" \
  taskset -c 8,9 haproxy -db -f deploy/haproxy.cfg >"$work/haproxy.log" 2>&1 &
pids+=($!)
sleep 3
measure "C. PostgreSQL, 3 behind haproxy" "$front"
echo "haproxy: $(grep -c ' is DOWN' "$work/haproxy.log" || true) times an instance was taken out"
grep ' is DOWN\| is UP' "$work/haproxy.log" | head -20 || true
stop_all
fi

# D, E, F: the database cluster.
if [[ $parts == *[DEF]* ]]; then
  read -r -a instance_cores <<<"${CZ_LOAD_CLUSTER_INSTANCE_CORES:-0,1 2,3 4,5}"
  read -r -a db_cores <<<"${CZ_LOAD_CLUSTER_DB_CORES:-6 7}"
  # Lists joined by ':' for the driver (a core list holds commas).
  cluster_out=$(/usr/bin/python3 zoned/tests/cluster/load_cluster.py --zoned "$zoned" \
    --client "$client" --traders "$traders" --period "$period" --seconds "$seconds" \
    --saturate-seconds "$saturate_seconds" --connections "$connections" \
    --instance-cores "$(IFS=:; echo "${instance_cores[*]}")" \
    --db-cores "$(IFS=:; echo "${db_cores[*]}")" \
    --other-cores "${CZ_LOAD_CLUSTER_OTHER_CORES:-8,9}" --client-cores "$client_cores") || true
  echo "$cluster_out"
  while IFS= read -r line; do summary+=("$line"); done < <(sed -n '/^== cluster summary$/,$p' \
    <<<"$cluster_out" | tail -n +2)
fi
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
