#!/usr/bin/env bash
# The zone service's database cluster under faults, in full (the suite runs one of each):
# etcd, Patroni with two PostgreSQL 15 nodes, three corvane-zoned instances and haproxy, each
# node in a network namespace of its own (zoned/tests/cluster/). First the four fault tests
# (the primary killed, the primary cut off by a partition, one instance cut off from the
# database, the standby lost), then the primary's kill CZ_CLUSTER_RUNS times (default 10).
# Each run prints its time to failover, the share of zone data requests answered during it and
# the count of acknowledged fills checked on both nodes; the summary closes with
# "N passed, N failed". Needs root; builds corvane-zoned with the release preset (or uses
# CZ_CLUSTER_ZONED=BINARY).
#
#   scripts/cluster-test.sh [--db-via hosts|haproxy]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${CZ_CLUSTER_RUNS:-10}
[ "$(id -u)" -eq 0 ] || { echo "cluster-test.sh needs root (network namespaces)" >&2; exit 1; }
if [ -n "${CZ_CLUSTER_ZONED:-}" ]; then
  zoned=$CZ_CLUSTER_ZONED
else
  scripts/install-deps.sh
  . scripts/lib/local-service.sh
  release_build corvane-zoned >/dev/null
  zoned=$build/zoned/corvane-zoned
fi
tests=zoned/tests/cluster/fault_tests.py
status=0
/usr/bin/python3 "$tests" --zoned "$zoned" "$@" all || status=1
/usr/bin/python3 "$tests" --zoned "$zoned" "$@" --runs "$runs" kill-primary || status=1
exit $status
