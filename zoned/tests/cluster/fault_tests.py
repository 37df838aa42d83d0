#!/usr/bin/python3
# fault_tests.py - the zone service's database cluster under faults, Jepsen's way: the real
# servers (cluster.py), a stream of trade and line reports through haproxy
# (traffic.py), one fault in the middle, and afterwards every acknowledged fill looked up on both
# PostgreSQL nodes: stored, and once. Each test prints the time to failover, the share of the
# requests answered during it and the count of acknowledged fills checked, and fails on a fill
# lost or stored twice, or on its own promise broken.
#
#   fault_tests.py --zoned BIN TEST [--runs N] [--db-via hosts|haproxy]
#   TEST: kill-primary | partition-primary | cut-instance | lose-standby | all
#
# Needs root (network namespaces, nftables), etcd, patroni, PostgreSQL 15 and haproxy.
#
# Part of the zone service's cluster tests; changed by whoever maintains the zone service.
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster as clustering  # noqa: E402

TRAFFIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "traffic.py")


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


class Run:
    """One test: the cluster, its stream, the fault's times and the verdicts."""

    def __init__(self, args, name):
        self.args, self.name = args, name
        self.cluster = clustering.Cluster(args.zoned, log=log, db_via=args.db_via)
        self.failures = []
        self.fault_at = self.healed_at = None

    def expect(self, condition, text):
        if not condition:
            self.failures.append(text)
            log(f"FAILED: {text}")

    def start_traffic(self, seconds):
        self.traffic_out = self.cluster.path("traffic.json")
        c = self.cluster
        self.traffic = subprocess.Popen(c.in_ns(
            "front", sys.executable, TRAFFIC, "--front",
            f"{clustering.address('front')}:{clustering.FRONT_PORT}", "--ca", c.path("ca.pem"),
            "--host", clustering.SERVICE_HOST, "--tokens", self.tokens, "--seconds", str(seconds),
            "--out", self.traffic_out))

    def finish_traffic(self):
        self.traffic.wait(timeout=120)
        with open(self.traffic_out) as f:
            return json.load(f)

    def stored_fills(self, node):
        rows = self.cluster.psql(
            self.cluster.node_uri(node),
            "SELECT u.name, t.fill_index, count(*) FROM trade_records t JOIN users u ON"
            " u.id = t.user_id WHERE t.fill_identity IS NOT NULL GROUP BY 1, 2")
        stored = {}
        for line in rows.split("\n"):
            if line.strip():
                name, index, count = line.split()
                stored[(int(name.split("-")[1]), int(index))] = int(count)
        return stored

    def check_fills(self, result):
        """Every acknowledged fill on both nodes once; returns the count checked."""
        c = self.cluster
        c.wait_healthy()
        time.sleep(2)  # the standby's replay of what it flushed
        acked = {(a[0], a[1]) for a in result["acked"]}
        for node in clustering.DB_NODES:
            stored = self.stored_fills(node)
            lost = [f for f in acked if f not in stored]
            twice = [f for f, n in stored.items() if n > 1]
            self.expect(not lost, f"{len(lost)} acknowledged fills missing on {node}: {lost[:5]}")
            self.expect(not twice, f"{len(twice)} fills stored twice on {node}: {twice[:5]}")
            log(f"{node}: {len(stored)} fills stored, {len(acked)} acknowledged checked,"
                f" {len(lost)} lost, {len(twice)} stored twice")
        return len(acked)

    def figures(self, result, checked, until=None):
        """Prints the time to failover and the share answered during it."""
        requests = result["requests"]
        start = self.fault_at
        # Back when the trade reports are: the first acknowledged after the last one that failed.
        trades_after = [r for r in requests if r[2] == "trade" and r[0] >= start]
        failed = [r[0] for r in trades_after if r[3] != "ok"]
        since = max(failed, default=start)
        if until is not None:
            since = max(since, until)
        recovered = min((r[1] for r in trades_after if r[3] == "ok" and r[0] >= since),
                        default=None)
        end = max(recovered or time.time(), self.healed_at or start, start + 1)
        window = [r for r in requests if start <= r[0] <= end]
        zones = [r for r in window if r[2] == "zone"]
        trades = [r for r in window if r[2] == "trade"]
        zone_ok = sum(1 for r in zones if r[3] == "ok")
        trade_ok = sum(1 for r in trades if r[3] == "ok")
        failover = (recovered - start) if recovered else float("inf")
        share = 100.0 * zone_ok / len(zones) if zones else 100.0
        total_zones = [r for r in requests if r[2] == "zone"]
        log(f"figures {self.name}: time to failover {failover:.1f} s; during it zone data"
            f" answered {zone_ok} of {len(zones)} ({share:.2f} %), trade reports acknowledged"
            f" {trade_ok} of {len(trades)}; over the run zone data answered"
            f" {sum(1 for r in total_zones if r[3] == 'ok')} of {len(total_zones)};"
            f" acknowledged fills checked {checked}; requests sent again on a new connection"
            f" after a kept one was closed: {result.get('resent', 0)}")
        fails = {}
        for r in requests:
            if r[3] != "ok":
                fails[r[3][:30]] = fails.get(r[3][:30], 0) + 1
        if fails:
            log(f"not answered over the run, by reason: {fails}")
        return failover, share

    def leader(self):
        return self.cluster.wait_healthy()


def kill_primary(run, args):
    c = run.cluster
    leader = run.leader()
    run.start_traffic(args.seconds)
    time.sleep(args.before)
    run.fault_at = time.time()
    c.kill_postgres(leader)
    log(f"SIGKILL to PostgreSQL on {leader}")
    result = run.finish_traffic()
    checked = run.check_fills(result)
    new_leader = run.leader()
    log(f"leader now {new_leader}")
    run.expect(new_leader != leader, f"the standby was not promoted ({new_leader} leads)")
    failover, share = run.figures(result, checked)
    run.expect(failover < 30, f"failover took {failover:.1f} s")
    run.expect(share >= 99, f"zone data answered {share:.2f} % during the failover")
    run.expect(checked > 0, "no fill acknowledged")
    return failover, share, checked


def partition_primary(run, args):
    c = run.cluster
    leader = run.leader()
    run.start_traffic(args.seconds)
    time.sleep(args.before)
    run.fault_at = time.time()
    c.cut(leader)
    log(f"{leader} cut off from every other node")
    demoted_at = None
    while time.time() < run.fault_at + args.fault:
        if demoted_at is None and not c.writable_in_own_ns(leader):
            demoted_at = time.time()
            log(f"{leader} takes no writes (demoted) {demoted_at - run.fault_at:.1f} s after the cut")
        time.sleep(0.5)
    run.expect(demoted_at is not None, f"{leader} still a primary after {args.fault} s cut off")
    roles = c.roles()
    log(f"roles seen by the others while cut: {roles}")
    run.healed_at = time.time()
    c.heal(leader)
    log(f"{leader} back on the network")
    result = run.finish_traffic()
    checked = run.check_fills(result)
    failover, share = run.figures(result, checked)
    run.expect(share >= 99, f"zone data answered {share:.2f} % during the failover")
    run.expect(checked > 0, "no fill acknowledged")
    return failover, share, checked


def cut_instance(run, args):
    c = run.cluster
    victim = clustering.SERVICES[0]
    run.start_traffic(args.seconds)
    time.sleep(args.before)
    run.fault_at = time.time()
    c.cut(victim, peers=clustering.DB_NODES)
    log(f"{victim} cut off from the database")
    unready_at = None
    while time.time() < run.fault_at + args.fault:
        if unready_at is None and not c.service_ready(victim):
            unready_at = time.time()
            log(f"{victim} not ready {unready_at - run.fault_at:.1f} s after the cut")
        time.sleep(0.5)
    run.expect(unready_at is not None, f"{victim} still said ready after {args.fault} s")
    run.healed_at = time.time()
    c.heal(victim)
    ready_again = None
    deadline = time.time() + 20
    while time.time() < deadline:
        if c.service_ready(victim):
            ready_again = time.time()
            break
        time.sleep(0.3)
    run.expect(ready_again is not None, f"{victim} not ready 20 s after the database came back")
    if ready_again:
        log(f"{victim} ready {ready_again - run.healed_at:.1f} s after the database came back")
    result = run.finish_traffic()
    checked = run.check_fills(result)
    caught_up = c.same_zones(victim, clustering.SERVICES[1])
    run.expect(caught_up, f"{victim} answers other zones than {clustering.SERVICES[1]}")
    failover, share = run.figures(result, checked)
    run.expect(share >= 99, f"zone data answered {share:.2f} % while {victim} was cut off")
    return failover, share, checked


def lose_standby(run, args):
    c = run.cluster
    leader = run.leader()
    standby = [n for n in clustering.DB_NODES if n != leader][0]
    run.start_traffic(args.seconds)
    time.sleep(args.before)
    run.fault_at = time.time()
    c.kill(f"patroni-{standby}")
    c.kill_postgres(standby)
    log(f"standby {standby} killed (Patroni and PostgreSQL)")
    time.sleep(args.fault)
    run.healed_at = time.time()
    c.start_patroni(standby)
    log(f"standby {standby} started again")
    back = c.wait_healthy()
    back_at = time.time()
    log(f"synchronous standby back {back_at - run.healed_at:.1f} s after its start ({back} leads)")
    result = run.finish_traffic()
    grace = 1.0  # a commit the standby flushed just before it died may be answered after
    promised = [a for a in result["acked"] if run.fault_at + grace < a[2] < run.healed_at]
    log(f"fills acknowledged while the standby was away: {len(promised)}")
    run.expect(not promised, f"{len(promised)} fills acknowledged without a synchronous standby")
    checked = run.check_fills(result)
    failover, share = run.figures(result, checked, until=run.healed_at)
    run.expect(share >= 99, f"zone data answered {share:.2f} % while the standby was away")
    return failover, share, checked


TESTS = {"kill-primary": kill_primary, "partition-primary": partition_primary,
         "cut-instance": cut_instance, "lose-standby": lose_standby}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zoned", required=True)
    parser.add_argument("test", choices=[*TESTS, "all"])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--db-via", choices=["hosts", "haproxy"], default="hosts")
    parser.add_argument("--traders", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--before", type=float, default=12)
    parser.add_argument("--fault", type=float, default=20)
    args = parser.parse_args()
    missing = [p for p in ("patroni", "etcd", "haproxy", "nft", "ip", "curl", "psql")
               if shutil.which(p) is None and not os.path.exists(f"/usr/sbin/{p}")]
    if os.geteuid() != 0 or missing:
        print(f"skipped: needs root and {', '.join(missing) or 'nothing more'}")
        return 77
    # Stopped from outside (a test runner's timeout, ^C): the servers, namespaces and folders of
    # the run are removed on the way out all the same.
    def stop_here(number, frame):
        raise SystemExit(f"stopped by signal {number}")
    signal.signal(signal.SIGTERM, stop_here)
    signal.signal(signal.SIGINT, stop_here)
    names = list(TESTS) if args.test == "all" else [args.test]
    passed = failed = 0
    summary = []
    for name in names:
        for number in range(args.runs):
            log(f"== {name} run {number + 1} of {args.runs} (database via {args.db_via})")
            run = Run(args, name)
            try:
                run.tokens = run.cluster.bring_up(args.traders)
                figures = TESTS[name](run, args)
                summary.append((name, number + 1, figures, not run.failures))
            except Exception as error:  # a server that did not start, a timeout
                run.failures.append(f"{type(error).__name__}: {error}")
                log(f"FAILED: {error}")
                for process in run.cluster.processes:
                    log(f"-- {process}:\n{run.cluster.tail(process)}")
            finally:
                if run.failures and os.environ.get("CZ_CLUSTER_KEEP") is None:
                    for process in run.cluster.processes:
                        tail = run.cluster.tail(process, 8)
                        print(f"-- {process} (last lines):\n{tail}", flush=True)
                run.cluster.stop()
            if run.failures:
                failed += 1
            else:
                passed += 1
    log("== summary")
    for name, number, (failover, share, checked), ok in summary:
        log(f"{name} run {number}: failover {failover:.1f} s, zone data answered {share:.2f} %,"
            f" {checked} acknowledged fills checked, {'passed' if ok else 'FAILED'}")
    print(f"{passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
