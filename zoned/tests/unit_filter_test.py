#!/usr/bin/env python3
# unit_filter_test.py - the systemd unit's system-call filter lets `serve` do what it does: serve
# runs under strace with a soft open-file limit below the hard one (so it raises it, as under a
# split LimitNOFILE), answers a request, its metrics, a SIGHUP and a SIGTERM, and every system
# call it made must be allowed by the unit's SystemCallFilter lines, read in order as systemd
# reads them (the first an allow list, then each line adding or, with ~, taking away) with the
# groups as this machine's systemd-analyze expands them. Run by CTest
# (ZonedUnit.TheSystemCallFilterAllowsWhatServeCalls); skipped (status 77) without strace or
# systemd-analyze. Run as root, serve runs as nobody, as it runs under the unit as a user of its
# own. Its files are in a folder made here, removed at the end.
#
# Part of the zone service's tests; changed by whoever maintains the zone service.
import argparse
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
import urllib.request

SKIP = 77


def expand(analyze, names, cache):
    calls = set()
    for name in names:
        if not name.startswith("@"):
            calls.add(name)
            continue
        if name not in cache:
            listed = subprocess.run([analyze, "syscall-filter", name], check=True,
                                    capture_output=True, text=True).stdout.splitlines()
            members = [line.strip() for line in listed[1:]
                       if line.strip() and not line.strip().startswith("#")]
            cache[name] = expand(analyze, members, cache)
        calls |= cache[name]
    return calls


def allowed_calls(analyze, unit_text):
    lines = re.findall(r"^SystemCallFilter=(.*)$", unit_text, re.M)
    cache, allowed = {}, None
    for line in lines:
        deny = line.startswith("~")
        calls = expand(analyze, line.lstrip("~").split(), cache)
        if allowed is None:
            if deny:
                raise AssertionError("the filter starts with a deny list")
            allowed = calls
        elif deny:
            allowed -= calls
        else:
            allowed |= calls
    return allowed


def traced_calls(args, folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run([args.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    db, trace, port_file = (os.path.join(folder, name) for name in ("zones.db", "trace", "port"))
    token = subprocess.run([args.zoned, "user", "add", "alice", "--db", db], check=True,
                           capture_output=True, text=True).stdout.strip()
    hard = subprocess.run(["sh", "-c", "ulimit -Hn"], capture_output=True,
                          text=True).stdout.strip()
    soft = "1024" if hard == "unlimited" or int(hard) > 1024 else str(int(hard) // 2)
    err = open(os.path.join(folder, "serve.err"), "w")
    # As under the unit, serve is not root (SQLite, for one, changes the owner of the files it
    # makes only as root): run as nobody when the test runs as root.
    # The checkout may stand where nobody cannot enter (root's home, a folder of mode 0700): the
    # binary runs from a copy in the test's own folder.
    as_user = []
    zoned = args.zoned
    if os.geteuid() == 0:
        zoned = os.path.join(folder, "corvane-zoned")
        shutil.copy2(args.zoned, zoned)
        for path in [folder] + [os.path.join(folder, name) for name in os.listdir(folder)]:
            os.chown(path, 65534, 65534)
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    serve = subprocess.Popen(
        as_user + ["sh", "-c", 'ulimit -Sn "$0" && exec "$@"', soft, args.strace, "-f", "-qq",
                   "-o", trace,
         zoned, "serve", "--db", db, "--cert", cert, "--key", key, "--listen",
         "127.0.0.1:0", "--port-file", port_file, "--admin-listen", "127.0.0.1:0",
         "--access-log", os.path.join(folder, "access.log")],
        stdout=subprocess.DEVNULL, stderr=err,
        # LeakSanitizer cannot run under ptrace; a sanitized build still runs.
        env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    for _ in range(300):
        if os.path.exists(port_file) and open(port_file).read().strip():
            break
        time.sleep(0.1)
    if not os.path.exists(port_file):
        raise SystemExit("serve did not listen within 30 s under strace: " +
                         open(os.path.join(folder, "serve.err")).read())
    port = int(open(port_file).read())
    admin = int(re.search(r"http://127\.0\.0\.1:(\d+)/healthz",
                          open(os.path.join(folder, "serve.err")).read()).group(1))
    context = ssl.create_default_context(cafile=cert)
    with context.wrap_socket(socket.create_connection(("127.0.0.1", port)),
                             server_hostname="localhost") as tls:
        tls.sendall(("GET /s.php?&type=1&pass=%s&data=:B^98.50:M^ES:V^003: HTTP/1.1\r\n"
                     "Host: localhost\r\nConnection: close\r\n\r\n" % token).encode())
        while tls.recv(4096):
            pass
    urllib.request.urlopen("http://127.0.0.1:%d/metrics" % admin).read()
    # The child of strace is serve: its pid is the trace's first.
    time.sleep(0.5)
    serve_pid = int(open(trace).readline().split()[0])
    os.kill(serve_pid, signal.SIGHUP)
    time.sleep(0.5)
    os.kill(serve_pid, signal.SIGTERM)
    status = serve.wait(60)
    if status != 0:
        raise AssertionError("serve ended with %d:\n%s" % (status, open(os.path.join(folder, "serve.err")).read()))
    calls = set()
    for line in open(trace):
        match = re.match(r"^\d+\s+(?:<\.\.\. )?([a-z0-9_]+)[( ]", line)
        if match and not line.split(None, 1)[1].startswith("+++") and "---" not in line[:20]:
            calls.add(match.group(1))
    return calls


def main():
    parser = argparse.ArgumentParser()
    for option in ("--zoned", "--unit", "--openssl"):
        parser.add_argument(option, required=True)
    parser.add_argument("--strace", default=shutil.which("strace"))
    parser.add_argument("--systemd-analyze", default=shutil.which("systemd-analyze"))
    args = parser.parse_args()
    if not args.strace or not args.systemd_analyze:
        print("skipped: strace or systemd-analyze is not here")
        return SKIP
    allowed = allowed_calls(args.systemd_analyze, open(args.unit).read())
    folder = tempfile.mkdtemp(prefix="zoned-unit-filter-")
    try:
        used = traced_calls(args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    # exit_group, as strace writes it, and the resumption of a call are the call's own.
    blocked = sorted(call for call in used - allowed if call not in ("resumed",))
    if not ({"prlimit64", "setrlimit"} & used):
        print("FAILED: serve did not raise its open-file limit")
        return 1
    if blocked:
        print("FAILED: the unit's filter kills serve at: " + " ".join(blocked))
        return 1
    print("ok: %d system calls, all allowed" % len(used))
    return 0


if __name__ == "__main__":
    sys.exit(main())
