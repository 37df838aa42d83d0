#!/usr/bin/python3
# load_cluster.py - the load figures of the zone service on its database cluster, for
# scripts/load-test-scale.sh: the cluster of the fault tests (cluster.py) with each server pinned
# to cores of its own, and the load client of scripts/load-test.sh (corvane-crowd-load) in the
# front's namespace:
#   D. one instance on the cluster, straight (no haproxy);
#   E. three instances on the cluster behind haproxy;
#   F. E at saturation while the primary is killed, with the stream of the fault tests beside it
#      (traffic.py): its time to failover, the share answered during it, and every acknowledged
#      fill checked on both nodes.
# Each of D and E: zone data at the study's rate, kept alive, then at saturation. Prints one
# summary line a run, as the script's own.
#
#   load_cluster.py --zoned BIN --client BIN --traders N --period P --seconds S
#       --saturate-seconds S --connections C --instance-cores 0,1:2,3:4,5 --db-cores 6:7
#       --other-cores 8,9 --client-cores 10-14
#
# Part of the zone service's cluster tests; changed by whoever maintains the zone service.
import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster as clustering  # noqa: E402
import fault_tests  # noqa: E402

log = fault_tests.log


def crowd_run(c, args, tokens, address, port, extra, cores):
    command = ["taskset", "-c", cores, *c.in_ns("front", args.client, "run", "--tokens", tokens,
                                                "--address", address, "--port", str(port),
                                                "--ca", c.path("ca.pem"), "--host",
                                                clustering.SERVICE_HOST, *extra)]
    done = subprocess.run(command, text=True, capture_output=True)
    return done.stdout + done.stderr


def field(out, prefix):
    for line in out.splitlines():
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    return ""


def rate(out):
    for line in out.splitlines():
        if "requests per second" in line:
            return line.rsplit(":", 1)[1].split()[0]
    return "?"


def main():
    parser = argparse.ArgumentParser()
    for name in ("--zoned", "--client", "--instance-cores", "--db-cores", "--other-cores",
                 "--client-cores"):
        parser.add_argument(name, required=True)
    parser.add_argument("--traders", type=int, default=2000)
    parser.add_argument("--period", type=float, default=16)
    parser.add_argument("--seconds", type=float, default=32)
    parser.add_argument("--saturate-seconds", type=float, default=10)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--failover-seconds", type=float, default=45)
    args = parser.parse_args()
    instance = args.instance_cores.split(":")
    db = args.db_cores.split(":")
    cores = {"svc1": instance[0], "svc2": instance[1], "svc3": instance[2],
             "patroni-db1": db[0], "patroni-db2": db[1], "haproxy": args.other_cores,
             "etcd-db1": args.other_cores, "etcd-db2": args.other_cores,
             "etcd-arb": args.other_cores}
    c = clustering.Cluster(args.zoned, log=log, cores=cores, maxconn=args.traders + 500)
    summary = []
    try:
        stream_tokens = c.bring_up(users=20)
        tokens = c.path("crowd.tokens")
        subprocess.run(c.in_ns("front", args.client, "users", "--db", c.db_uri(), "--count",
                               str(args.traders), "--tokens", tokens), check=True,
                       capture_output=True)
        time.sleep(2)  # the instances read the new users
        targets = [("D. cluster, 1 instance", clustering.address("svc1"), clustering.ZONED_PORT),
                   ("E. cluster, 3 behind haproxy", clustering.address("front"),
                    clustering.FRONT_PORT)]
        for name, address, port in targets:
            for label, extra in (
                    ("study's rate, kept alive",
                     ["--period", f"{args.period:g}", "--seconds", str(int(args.seconds))]),
                    ("saturation, kept alive",
                     ["--connections", str(args.connections), "--seconds",
                      str(int(args.saturate_seconds))])):
                out = crowd_run(c, args, tokens, address, port, extra, args.client_cores)
                print(f"== {name}: {label}\n{out}", flush=True)
                summary.append(f"{name:<34} {label:<28} {rate(out):>9} req/s  "
                               f"{field(out, 'latency ms')}  {field(out, 'answers:')}")
        # F: saturation through haproxy, the primary killed a third of the way in.
        run = fault_tests.Run(argparse.Namespace(zoned=args.zoned, db_via="hosts"), "failover")
        run.cluster = c
        run.tokens = stream_tokens
        leader = c.wait_healthy()
        run.start_traffic(args.failover_seconds)
        result = {}

        def load():
            result["out"] = crowd_run(
                c, args, tokens, clustering.address("front"), clustering.FRONT_PORT,
                ["--connections", str(args.connections), "--seconds",
                 str(int(args.failover_seconds - 5))], args.client_cores)

        loader = threading.Thread(target=load)
        loader.start()
        time.sleep(args.failover_seconds / 3)
        run.fault_at = time.time()
        c.kill_postgres(leader)
        log(f"SIGKILL to PostgreSQL on {leader} under load")
        loader.join()
        stream = run.finish_traffic()
        checked = run.check_fills(stream)
        failover, share = run.figures(stream, checked)
        out = result.get("out", "")
        print(f"== F. cluster, 3 behind haproxy, primary killed\n{out}", flush=True)
        summary.append(f"{'F. 3 on cluster, primary killed':<34} {'saturation, kept alive':<28}"
                       f" {rate(out):>9} req/s  {field(out, 'latency ms')}  "
                       f"{field(out, 'answers:')}")
        summary.append(f"F. failover under load: {failover:.1f} s, zone data of the stream answered"
                       f" {share:.2f} % during it, {checked} acknowledged fills checked,"
                       f" {'none' if not run.failures else 'FAULTS: ' + '; '.join(run.failures)}")
    finally:
        c.stop()
    print("== cluster summary")
    print("\n".join(summary))


if __name__ == "__main__":
    main()
