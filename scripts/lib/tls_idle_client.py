#!/usr/bin/env python3
# tls_idle_client.py - the idle-connection client of scripts/load-test-nginx.sh, standard library
# only (OpenSSL through Python's ssl). Against one server it:
#   1. reads the resident memory (VmRSS) of the server's process and every process below it;
#   2. opens COUNT connections, each a TLS handshake and one zone data request read to its end (a
#      200 with zone records; a connection that gets another answer is not held), as a study's
#      kept connection stands between two requests, and holds them;
#   3. reads the resident memory again, then sends, as a real client would, a zone data request
#      over a new, verified TLS connection at a steady rate for some seconds while the others are
#      held, and reads the memory a last time;
#   4. prints one line the script reads:
#      idle-result wanted=N held=H still_open=O rss_before_kb=B rss_held_kb=A per_connection_kb=K
#                  probe_sent=S probe_answered=R probe_p50_ms=X probe_p99_ms=Y
import argparse
import errno
import os
import selectors
import socket
import ssl
import statistics
import sys
import time

IP_BIND_ADDRESS_NO_PORT = 24  # Linux: the port is chosen at connect, so many can share one


def tree_rss_kb(root):
    """VmRSS of the process root and of every process below it, in kB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def request_bytes(token, user):
    lines = ":".join(f"B^{97 - user % 3}.{25 + i}:S^{102 + user % 3}.{25 + i}" for i in range(6))
    data = f":{lines}:P^100.00:M^LOAD{user % 4}:V^003:"
    return f"GET /s.php?&type=1&pass={token}&data={data} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()


def answer_complete(received):
    """Whether received holds a whole answer (its head and Content-Length bytes of body)."""
    head_end = received.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    length = 0
    for line in received[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return len(received) >= head_end + 4 + length


def zone_answer(received):
    """Whether received is a 200 answer with zone records (not NF, NS or an empty body)."""
    head_end = received.find(b"\r\n\r\n")
    return received.startswith(b"HTTP/1.1 200") and received[head_end + 4:].startswith(b":")


def hold(args, tokens):
    """Opens the connections; returns the sockets held, each handshaken and answered once."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    selector = selectors.DefaultSelector()
    held, failed, under_way, started = [], 0, 0, 0
    deadline = time.monotonic() + args.open_seconds
    while len(held) + failed < args.count and time.monotonic() < deadline:
        while under_way < args.at_once and started < args.count:
            address = args.addresses[started % len(args.addresses)]
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            sock.setblocking(False)
            sock.bind((address, 0))
            code = sock.connect_ex(("127.0.0.1", args.port))
            if code not in (0, errno.EINPROGRESS):
                sock.close()
                failed += 1
                started += 1
                continue
            state = {"phase": "connect", "sock": sock, "out": request_bytes(
                tokens[started % len(tokens)], started), "in": b""}
            selector.register(sock, selectors.EVENT_WRITE, state)
            under_way += 1
            started += 1
        for key, _ in selector.select(timeout=0.1):
            state = key.data
            sock = state["sock"]
            try:
                if state["phase"] == "connect":
                    if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        raise OSError("refused")
                    selector.unregister(sock)
                    sock = context.wrap_socket(sock, do_handshake_on_connect=False)
                    state.update(phase="handshake", sock=sock)
                    selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE, state)
                if state["phase"] == "handshake":
                    sock.do_handshake()
                    state["phase"] = "request"
                if state["phase"] == "request":
                    sent = sock.send(state["out"])
                    state["out"] = state["out"][sent:]
                    if not state["out"]:
                        state["phase"] = "answer"
                        selector.modify(sock, selectors.EVENT_READ, state)
                if state["phase"] == "answer":
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    state["in"] += chunk
                    if answer_complete(state["in"]):
                        if not zone_answer(state["in"]):
                            raise OSError("not a zone answer")
                        selector.unregister(sock)
                        held.append(sock)
                        under_way -= 1
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                pass
            except (OSError, ssl.SSLError, ValueError):
                selector.unregister(sock)
                sock.close()
                failed += 1
                under_way -= 1
    return held


def still_open(held):
    """How many of the held connections the server has not closed."""
    selector = selectors.DefaultSelector()
    for sock in held:
        selector.register(sock, selectors.EVENT_READ)
    closed = len(selector.select(timeout=0))
    return len(held) - closed


def probe(args, tokens):
    """The real client: a request over a new, verified TLS connection each; latencies in ms."""
    context = ssl.create_default_context(cafile=args.ca)
    latencies, sent = [], 0
    interval = 1.0 / args.probe_rate
    start = time.monotonic()
    while time.monotonic() - start < args.probe_seconds:
        due = start + sent * interval
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        began = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", args.port), timeout=5,
                                          source_address=(args.probe_address, 0)) as raw:
                with context.wrap_socket(raw, server_hostname=args.host) as sock:
                    sock.sendall(request_bytes(tokens[sent % len(tokens)], sent))
                    received = b""
                    while not answer_complete(received):
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        received += chunk
                    if answer_complete(received) and zone_answer(received):
                        latencies.append((time.monotonic() - began) * 1000)
        except (OSError, ssl.SSLError):
            pass
        sent += 1
    return sent, latencies


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True, help="the server's (main) process")
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--tokens", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--host", required=True, help="the name the certificate carries")
    parser.add_argument("--addresses", nargs="+", default=["127.0.0.1"])
    parser.add_argument("--probe-address", default="127.0.0.2")
    parser.add_argument("--probe-rate", type=float, default=20)
    parser.add_argument("--probe-seconds", type=float, default=10)
    parser.add_argument("--open-seconds", type=float, default=120)
    parser.add_argument("--at-once", type=int, default=200)
    args = parser.parse_args()
    with open(args.tokens) as f:
        tokens = [line.strip() for line in f if line.strip()]
    before = tree_rss_kb(args.pid)
    held = hold(args, tokens)
    time.sleep(1)
    rss_held = tree_rss_kb(args.pid)
    sent, latencies = probe(args, tokens)
    rss_held = max(rss_held, tree_rss_kb(args.pid))
    open_now = still_open(held)
    fields = [f"wanted={args.count}", f"held={len(held)}", f"still_open={open_now}",
              f"rss_before_kb={before}", f"rss_held_kb={rss_held}"]
    if held:
        fields.append(f"per_connection_kb={(rss_held - before) / len(held):.2f}")
    fields += [f"probe_sent={sent}", f"probe_answered={len(latencies)}"]
    if latencies:
        fields += [f"probe_p50_ms={percentile(latencies, 0.5):.2f}",
                   f"probe_p99_ms={percentile(latencies, 0.99):.2f}"]
    print("idle-result " + " ".join(fields), flush=True)
    for sock in held:
        sock.close()
    return 0 if held and latencies else 1


if __name__ == "__main__":
    sys.exit(main())
