#!/usr/bin/env python3
# nginx_bar_summary.py - the summary of scripts/load-test-nginx.sh: reads its results file (one
# line a round, "RUN SERVER key=value ...") and prints the three ratios of the service to nginx
# and the figures of the traders' run. A measure without figures is said to be unmeasured, never
# printed as a zero; exit status 1 then, or when a client saw an error.
#
#   nginx_bar_summary.py RESULTS [RUNS]     (RUNS: the runs made, "1 2 3 4" by default)
import statistics
import sys


def read(path):
    rounds = []
    with open(path) as f:
        for line in f:
            run, server, *pairs = line.split()
            values = dict(pair.split("=", 1) for pair in pairs if "=" in pair)
            rounds.append((run, server, {k: float(v) for k, v in values.items() if v}))
    return rounds


def of(rounds, run, server):
    return [values for r, s, values in rounds if r == run and s == server]


def rps(values):
    return values["requests"] / values["seconds"] if values.get("seconds") else 0


def grouped(number):
    return f"{number:,.0f}"


problems = []


def throughput(rounds, run, title, with_p50):
    """The line of a wrk run: medians of each server's rounds and the ratio of the medians."""
    if not any(r == run for r, _, _ in rounds) and run not in runs_made:
        return
    sides = {}
    for server in ("service", "nginx"):
        measured = [v for v in of(rounds, run, server) if rps(v) > 0]
        if not measured:
            print(f"{title}: {server} not measured (no round gave figures)")
            problems.append(run)
            return
        bad = sum(1 for v in measured if v.get("errors", 0) or v.get("non2xx", 0))
        if bad:
            problems.append(run)
        sides[server] = (measured, bad)
    print(title)
    medians = {}
    for server, (measured, bad) in sides.items():
        medians[server] = statistics.median(rps(v) for v in measured)
        p50 = statistics.median(v["p50_ms"] for v in measured)
        p99s = sorted(v["p99_ms"] for v in measured)
        text = f"  {server:8} {grouped(medians[server]):>8} req/s"
        if with_p50:
            text += f", p50 {p50:.2f} ms"
        text += f", p99 {statistics.median(p99s):.2f} ms (rounds {p99s[0]:.2f} to {p99s[-1]:.2f})"
        text += "  rounds: " + " ".join(grouped(rps(v)) for v in measured)
        if all("server_busy" in v for v in measured):
            text += (f"; cores busy: servers' {statistics.median(v['server_busy'] for v in measured):.0f} %,"
                     f" clients' {statistics.median(v['client_busy'] for v in measured):.0f} %")
        if bad:
            errors = sum(v.get("errors", 0) for v in measured)
            other = sum(v.get("non2xx", 0) for v in measured)
            text += f"; {bad} rounds with errors ({errors:.0f} socket errors, {other:.0f} not 200)"
        print(text)
    pairs = [rps(s) / rps(n) for s, n in zip(sides["service"][0], sides["nginx"][0])]
    print(f"  ratio service / nginx: {medians['service'] / medians['nginx']:.2f} "
          f"(medians; pairs of rounds {min(pairs):.2f} to {max(pairs):.2f})")


def idle(rounds):
    title = "3. idle TLS connections held, resident memory grown per connection"
    if "idle" not in runs_made:
        return
    sides = {}
    for server in ("service", "nginx"):
        measured = [v for v in of(rounds, "idle", server) if v.get("held", 0) > 0]
        if not measured:
            print(f"{title}: {server} not measured")
            problems.append("idle")
            return
        sides[server] = measured
    print(title)
    per = {}
    for server, measured in sides.items():
        per[server] = statistics.median(v["per_connection_kb"] for v in measured)
        grown = statistics.median((v["rss_held_kb"] - v["rss_before_kb"]) / 1024 for v in measured)
        p99s = [v["probe_p99_ms"] for v in measured]
        held = min(v["held"] for v in measured)
        wanted = max(v["wanted"] for v in measured)
        kept = min(v["still_open"] for v in measured)
        answered = sum(v["probe_answered"] for v in measured)
        sent = sum(v["probe_sent"] for v in measured)
        print(f"  {server:8} {per[server]:.1f} KB a connection ({grouped(grown)} MB in all), "
              f"held {held:.0f} of {wanted:.0f} (still open at the end {kept:.0f}); "
              f"real client answered {answered:.0f} of {sent:.0f}, p99 {max(p99s):.2f} ms "
              f"(rounds {' '.join('%.2f' % p for p in p99s)})"
              f"; KB a connection by round: {' '.join('%.1f' % v['per_connection_kb'] for v in measured)}")
        if held < wanted or kept < held or answered < sent:
            problems.append("idle")
    if per["nginx"] > 0:
        print(f"  ratio service / nginx: {per['service'] / per['nginx']:.1f}x")
    else:
        print("  no ratio: nginx's memory did not grow")


def crowd(rounds):
    measured = of(rounds, "crowd", "service")
    if not measured:
        return
    v = measured[0]
    title = f"4. {v.get('traders', 0):,.0f} traders at the study's rate, kept connections"
    if not v.get("answered") or "p99_ms" not in v or not v.get("rss_peak_kb"):
        print(f"{title}: not measured (the client gave no figures after its warm-up)")
        problems.append("crowd")
        return
    grown = v["rss_peak_kb"] - v["rss_before_kb"]
    missed = v.get("no_answer", 0) + v.get("other", 0) + v.get("nf_ns", 0)
    print(title)
    print(f"  answered {v['answered']:,.0f}, warm-up included ({'all' if not missed else f'{missed:.0f} not'}: "
          f"no answer {v.get('no_answer', 0):.0f}, other status {v.get('other', 0):.0f}, "
          f"NF or NS {v.get('nf_ns', 0):.0f}), p50 {v['p50_ms']:.2f} ms, p99 {v['p99_ms']:.2f} ms; "
          f"resident memory {v['rss_peak_kb'] / 1024:,.0f} MB at most, "
          f"{grown / v['traders']:.1f} KB a connection")
    if missed:
        problems.append("crowd")


runs_made = set()


def main():
    rounds = read(sys.argv[1])
    # The runs made: all of them unless the script names some.
    names = {"1": "kept", "2": "handshake", "3": "idle", "4": "crowd"}
    runs_made.update(names[r] for r in (sys.argv[2] if len(sys.argv) > 2 else "1 2 3 4").split())
    throughput(rounds, "kept", "1. kept-alive connections at saturation", True)
    throughput(rounds, "handshake", "2. a new TCP connection and TLS handshake per request", False)
    idle(rounds)
    crowd(rounds)
    if problems:
        print("not every measure is whole: " + ", ".join(sorted(set(problems))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
