#!/usr/bin/env bash
# The connection flood test of the zone service: corvane-zoned (release build) pinned to two
# cores with --max-connections 20000 and a fresh database, flooded twice for 90 s by an attacker
# (scripts/lib/flood_client.py) that holds as many connections as it can from its addresses and
# reopens every one dropped or refused: half TCP connects that send nothing until the head
# deadline drops them, half TLS handshakes that then idle. Meanwhile a real client from another
# address (127.0.0.2) sends a zone data request on a new TLS connection every half second. The
# service's resident memory (VmRSS) and its open files (its connections and some 30 more) are
# sampled every 3 s, through each flood and the minute after it. Prints, for each flood: the
# peak, the memory after 60 s of it and a minute after it, the most open files, and how many of
# the real client's requests were answered. Not part of the test suite.
#
#   scripts/flood-test.sh
#
# Settings (environment):
#   CZ_FLOOD_ADDRESSES=127.0.0.1  the attacker's addresses (loopback), space-separated
#   CZ_FLOOD_PER_ADDRESS=20000    connections the attacker tries to hold from each
#   CZ_FLOOD_SECONDS=90           length of each flood
#   CZ_FLOOD_AFTER=60             seconds sampled after each flood
#   CZ_FLOOD_TLS_PERCENT=50       share of the attacker's connections that handshake TLS
#   CZ_FLOOD_SERVICE_CORES=0,1    the service's cores (taskset -c)
#   CZ_FLOOD_ZONED=PATH           flood this corvane-zoned instead of the one built
#   CZ_LOAD_BUILT=DIR             use the binaries of this build folder, build nothing
set -euo pipefail
cd "$(dirname "$0")/.."

read -r -a addresses <<<"${CZ_FLOOD_ADDRESSES:-127.0.0.1}"
per_address=${CZ_FLOOD_PER_ADDRESS:-20000}
seconds=${CZ_FLOOD_SECONDS:-90}
after=${CZ_FLOOD_AFTER:-60}
tls_percent=${CZ_FLOOD_TLS_PERCENT:-50}
service_cores=${CZ_FLOOD_SERVICE_CORES:-0,1}

. scripts/lib/local-service.sh
if [ -n "${CZ_LOAD_BUILT:-}" ]; then
  build=$CZ_LOAD_BUILT
else
  release_build corvane-zoned corvane-crowd-load >/dev/null
fi
local_service_setup "Corvane flood test CA"
"$build/tests/crowd/corvane-crowd-load" users --db "$work/zones.db" --count 1 \
  --tokens "$work/tokens" 2>/dev/null

# 20,000 connections and the service's own files; both the attacker and the service need them.
ulimit -Hn 40000 2>/dev/null || true
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$service_cores" \
  "${CZ_FLOOD_ZONED:-$build/zoned/corvane-zoned}" >"$work/zoned-pinned"
chmod 700 "$work/zoned-pinned"
zoned=$work/zoned-pinned
start_local_service "$work/service.log" --db "$work/zones.db" --max-connections 20000 \
  --rate-limit 0 --band-width 0.25
echo "service on cores $service_cores, open-file limit $(ulimit -n);" \
  "attacker: ${#addresses[@]} address(es) x $per_address connections, $tls_percent % TLS"

rss_mb() { awk '/^VmRSS:/ {printf "%d", $2 / 1024}' "/proc/$zoned_pid/status"; }
open_files() { find "/proc/$zoned_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
client=(python3 scripts/lib/flood_client.py)

for round in 1 2; do
  samples=$work/rss-$round
  : >"$samples"
  (
    for ((t = 0; t <= seconds + after; t += 3)); do
      echo "$t $(rss_mb) $(open_files)" >>"$samples"
      sleep 3
    done
  ) &
  sampler=$!
  "${client[@]}" flood --port "$port" --addresses "${addresses[@]}" \
    --per-address "$per_address" --tls-percent "$tls_percent" --seconds "$seconds" \
    >"$work/flood-$round" &
  flooder=$!
  answered=$("${client[@]}" probe --port "$port" --ca "$work/ca.pem" --host "$service_host" \
    --tokens "$work/tokens" --seconds "$seconds")
  wait "$flooder"
  wait "$sampler"
  peak=$(awk -v end="$seconds" '$1 <= end && $2 > m {m = $2} END {print m}' "$samples")
  at60=$(awk '$1 >= 60 {print $2; exit}' "$samples")
  last=$(tail -n 1 "$samples" | cut -d' ' -f2)
  files=$(awk '$3 > m {m = $3} END {print m}' "$samples")
  echo "flood $round: peak ${peak} MB, ${at60} MB after 60 s, ${last} MB ${after} s after it;" \
    "at most $files open files; real client $answered; $(cat "$work/flood-$round")"
  echo "  MB every 3 s: $(cut -d' ' -f2 "$samples" | tr '\n' ' ')"
  echo "  open files every 3 s: $(cut -d' ' -f3 "$samples" | tr '\n' ' ')"
done
grep -E 'refused|open-file' "$work/service.log" | tail -n 3 || true
