#!/usr/bin/env python3
# prometheus_test.py - a real Prometheus scrapes a running corvane-zoned under a short load, and
# its HTTP API shows the counters and histograms moved as the load says: zone answers, NF, NS,
# acknowledgements and refusals each under their outcome, the latency histogram's count and
# buckets, failed handshakes, commits. Every query of deploy/grafana-dashboard.json is run and
# must give a series; the shipped alert rules load and evaluate; promtool finds nothing in the
# scraped text. Run by CTest (ZonedPrometheus.ScrapesTheServiceUnderLoad) with the binaries'
# paths; every server listens on a free loopback port and keeps its files in a folder made here,
# removed at the end.
#
# Part of the zone service's tests; changed by whoever maintains the zone service.
import argparse
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

# The load: each kind of answer a different number of times, so that a count in the wrong
# outcome shows.
ZONES, NOT_FOUND, NOT_SUPPORTED, TRADES, PLAIN_HTTP = 60, 25, 15, 5, 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = condition()
        except OSError:  # not listening yet
            value = None
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def encode(value):
    # As a study encodes a query value: space, '&', '#', '+', '%' and non-ASCII.
    return "".join(c if 0x20 < ord(c) < 0x7F and c not in "&#+%" else "%%%02X" % ord(c)
                   for c in value)


class Service:
    def __init__(self, args, folder):
        self.folder = folder
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run([args.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "30", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out",
                        cert], check=True, capture_output=True)
        db = os.path.join(folder, "zones.db")
        self.token = subprocess.run([args.zoned, "user", "add", "alice", "--db", db], check=True,
                                    capture_output=True, text=True).stdout.strip()
        self.err_path = os.path.join(folder, "serve.err")
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen(
            [args.zoned, "serve", "--db", db, "--cert", cert, "--key", key, "--listen",
             "127.0.0.1:0", "--port-file", port_file, "--admin-listen", "127.0.0.1:0",
             "--rate-limit", "0", "--band-width", "0.25", "--access-log",
             os.path.join(folder, "access.log")],
            stdout=subprocess.DEVNULL, stderr=open(self.err_path, "w"))
        self.port = int(wait_for("the service's port", lambda: os.path.exists(port_file) and
                                 open(port_file).read().strip()))
        said = open(self.err_path).read()
        self.admin_port = int(re.search(r"http://127\.0\.0\.1:(\d+)/healthz", said).group(1))
        self.context = ssl.create_default_context(cafile=cert)

    def get(self, pass_value, type_, data):
        target = "/s.php?&type=%d&pass=%s&data=%s" % (type_, encode(pass_value), encode(data))
        with socket.create_connection(("127.0.0.1", self.port)) as raw:
            with self.context.wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                             % target).encode())
                answer = b""
                while chunk := tls.recv(65536):
                    answer += chunk
        head, _, body = answer.decode().partition("\r\n\r\n")
        return head.split(" ")[1], body

    def plain_http(self):
        with socket.create_connection(("127.0.0.1", self.port)) as raw:
            raw.sendall(b"GET /s.php HTTP/1.1\r\nHost: localhost\r\n\r\n")
            raw.settimeout(5)
            try:
                while raw.recv(4096):
                    pass
            except OSError:
                pass

    def metrics(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.admin_port) as answer:
            return answer.read().decode()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(30)


class Prometheus:
    def __init__(self, args, folder, target, rules):
        self.port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as out:
            out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      "rule_files:\n  - %s\n"
                      "scrape_configs:\n  - job_name: corvane-zoned\n    static_configs:\n"
                      "      - targets: ['%s']\n" % (rules, target))
        self.process = subprocess.Popen(
            [args.prometheus, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "prometheus.err"), "w"))

    def api(self, path, **query):
        url = "http://127.0.0.1:%d/api/v1/%s?%s" % (self.port, path,
                                                     urllib.parse.urlencode(query))
        with urllib.request.urlopen(url, timeout=10) as answer:
            body = json.load(answer)
        assert body["status"] == "success", body
        return body["data"]

    def query(self, expr):
        return self.api("query", query=expr)["result"]

    def value(self, expr):
        result = self.query(expr)
        return float(result[0]["value"][1]) if result else None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)


def check(failures, what, got, expected):
    if got != expected:
        failures.append("%s: %r, expected %r" % (what, got, expected))


def load(service):
    zone_text = ":B^98.50:S^101.25:P^99.80:M^XYZ:V^003:"
    answers = {}
    for i in range(ZONES):
        answers.setdefault(service.get(service.token, 1, zone_text)[0], []).append("zones")
    for i in range(NOT_FOUND):
        answers.setdefault(service.get("cz_unknown", 1, zone_text)[1], []).append("NF")
    for i in range(NOT_SUPPORTED):
        answers.setdefault(service.get(service.token, 1, ":M^XYZ:V^002:")[1], []).append("NS")
    for i in range(TRADES):
        record = "T^%d^%d^1^2^3^98.50^1.00^2.00^20240308140509^20240308140510:" % (i, i)
        answers.setdefault(service.get(service.token, 2, ":" + record)[1], []).append("acks")
    for i in range(PLAIN_HTTP):
        service.plain_http()
    return answers


def run(args, folder):
    failures = []
    service = Service(args, folder)
    prometheus = Prometheus(args, folder, "127.0.0.1:%d" % service.admin_port,
                            os.path.join(args.deploy, "prometheus", "corvane-zoned-alerts.yml"))
    try:
        wait_for("the first scrape", lambda: prometheus.value('up{job="corvane-zoned"}') == 1)
        before = prometheus.value("sum(corvane_requests_total)") or 0
        check(failures, "requests before the load", before, 0)
        answers = load(service)
        check(failures, "NF answers", len(answers.get("NF", [])), NOT_FOUND)
        check(failures, "NS answers", len(answers.get("NS", [])), NOT_SUPPORTED)
        total = ZONES + NOT_FOUND + NOT_SUPPORTED + TRADES
        # Scraped after the load: the counters as the load says.
        wait_for("a scrape after the load",
                 lambda: prometheus.value("sum(corvane_requests_total)") == total)
        by_outcome = {r["metric"]["outcome"]: float(r["value"][1]) for r in
                      prometheus.query("sum by (outcome) (corvane_requests_total)")}
        check(failures, "answers by outcome", by_outcome,
              {"zones": ZONES, "NF": NOT_FOUND, "NS": NOT_SUPPORTED, "acks": TRADES, "5xx": 0})
        check(failures, "zone data requests timed",
              prometheus.value('corvane_request_seconds_count{type="1"}'),
              ZONES + NOT_FOUND + NOT_SUPPORTED)
        check(failures, "zone data requests within 2.5 s",
              prometheus.value('corvane_request_seconds_bucket{type="1",le="2.5"}'),
              ZONES + NOT_FOUND + NOT_SUPPORTED)
        check(failures, "trade data requests timed",
              prometheus.value('corvane_request_seconds_count{type="2"}'), TRADES)
        fast = prometheus.value('corvane_request_seconds_bucket{type="1",le="0.001"}') or 0
        if fast < (ZONES + NOT_FOUND + NOT_SUPPORTED) / 2:
            failures.append("only %d zone data requests within 1 ms" % fast)
        first = prometheus.value('corvane_request_seconds_bucket{type="1",le="1e-05"}')
        if first is None:
            failures.append("no 10 us bucket")
        handshakes = prometheus.value("corvane_tls_handshake_failures_total") or 0
        if handshakes < PLAIN_HTTP:
            failures.append("%d failed handshakes counted for %d" % (handshakes, PLAIN_HTTP))
        if (prometheus.value("corvane_store_commit_seconds_count") or 0) < 1:
            failures.append("no commit counted")
        expiry = prometheus.value("corvane_certificate_expiry_timestamp_seconds") or 0
        if not 29 * 86400 < expiry - time.time() < 31 * 86400:
            failures.append("certificate expiry %r for a 30-day certificate" % expiry)
        check(failures, "the build", len(prometheus.query("corvane_build_info == 1")), 1)
        # Rates need two scrapes within their window: the load is a few seconds old.
        time.sleep(2)
        rate = prometheus.value(
            'sum(rate(corvane_requests_total{outcome="NF"}[1m])) / sum(rate(corvane_requests_total[1m]))')
        if rate is None or not 0.15 < rate < 0.35:
            failures.append("NF share %r, expected about %.2f" % (rate, NOT_FOUND / total))
        with open(os.path.join(args.deploy, "grafana-dashboard.json")) as file:
            dashboard = json.load(file)
        for panel in dashboard["panels"]:
            for target in panel["targets"]:
                if not prometheus.query(target["expr"]):
                    failures.append("dashboard panel %r: no series for %s" %
                                    (panel["title"], target["expr"]))
        for group in prometheus.api("rules")["groups"]:
            for rule in group["rules"]:
                if rule["health"] != "ok":
                    failures.append("rule %s: %s" % (rule["name"], rule.get("lastError")))
        checked = subprocess.run([args.promtool, "check", "metrics"], input=service.metrics(),
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            failures.append("promtool check metrics: " + checked.stdout + checked.stderr)
    finally:
        prometheus.stop()
        status = service.stop()
    check(failures, "serve's exit status", status, 0)
    return failures


def main():
    parser = argparse.ArgumentParser()
    for option in ("--zoned", "--prometheus", "--promtool", "--openssl", "--deploy"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="zoned-prometheus-")
    try:
        failures = run(args, folder)
    except Exception:
        for name in ("serve.err", "prometheus.err"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                sys.stderr.write("--- %s\n%s" % (name, open(path).read()[-4000:]))
        raise
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
