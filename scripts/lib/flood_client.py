#!/usr/bin/env python3
# flood_client.py - the two clients of scripts/flood-test.sh, standard library only:
#   flood: holds up to N connections from each of some loopback addresses and reopens every one
#          the service drops or refuses, as an attacker would: half of them TCP connects that send
#          nothing, half TLS handshakes that then idle (or all of one kind); for S seconds.
#   probe: a real client from another address: a zone data request over a new TLS connection
#          every half second for S seconds; prints "answered A of SENT".
import argparse
import errno
import os
import selectors
import socket
import ssl
import sys
import time
import urllib.parse

IP_BIND_ADDRESS_NO_PORT = 24  # Linux: the port is chosen at connect, so many can share one


def flood(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    selector = selectors.DefaultSelector()
    opened = dropped = handshakes = 0

    def open_one(address, tls):
        nonlocal opened
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        sock.setblocking(False)
        try:
            sock.bind((address, 0))
            code = sock.connect_ex(("127.0.0.1", args.port))
        except OSError:
            sock.close()
            return False
        if code not in (0, errno.EINPROGRESS):
            sock.close()
            return False
        opened += 1
        selector.register(sock, selectors.EVENT_WRITE, ["connect", address, tls, sock])
        return True

    def close_one(sock):
        nonlocal dropped
        try:
            selector.unregister(sock)
        except (KeyError, ValueError):
            pass
        sock.close()
        dropped += 1

    want = [(address, i % 100 < args.tls_percent) for address in args.addresses
            for i in range(args.per_address)]
    end = time.monotonic() + args.seconds
    backlog = list(want)
    while time.monotonic() < end:
        # Open what is missing, a bounded number at a time so that the loop keeps reading.
        for _ in range(min(len(backlog), 2000)):
            address, tls = backlog.pop()
            if not open_one(address, tls):
                backlog.append((address, tls))
                break
        for key, events in selector.select(timeout=0.05):
            state = key.data
            phase, address, tls, sock = state
            try:
                if phase == "connect":
                    if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        raise OSError("refused")
                    if not tls:
                        state[0] = "idle"
                        selector.modify(sock, selectors.EVENT_READ, state)
                        continue
                    selector.unregister(sock)
                    wrapped = context.wrap_socket(sock, do_handshake_on_connect=False)
                    state[0], state[3] = "handshake", wrapped
                    selector.register(wrapped, selectors.EVENT_READ | selectors.EVENT_WRITE, state)
                    sock = wrapped
                if state[0] == "handshake":
                    try:
                        sock.do_handshake()
                    except ssl.SSLWantReadError:
                        selector.modify(sock, selectors.EVENT_READ, state)
                        continue
                    except ssl.SSLWantWriteError:
                        selector.modify(sock, selectors.EVENT_WRITE, state)
                        continue
                    handshakes += 1
                    state[0] = "idle"
                    selector.modify(sock, selectors.EVENT_READ, state)
                    continue
                # Idle: the service may send a session ticket; an end is a drop.
                try:
                    data = sock.recv(4096)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    continue
                if data:
                    continue
                raise OSError("closed")
            except (OSError, ssl.SSLError, ValueError):
                close_one(sock)
                backlog.append((address, tls))
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print(f"flood: opened {opened}, dropped or refused {dropped}, TLS handshakes {handshakes}",
          flush=True)


def probe(args):
    context = ssl.create_default_context(cafile=args.ca)
    token = open(args.tokens).readline().strip()
    target = ("/s.php?&type=1&pass=" + urllib.parse.quote(token, safe="") + "&data=" +
              urllib.parse.quote(":M^XYZ:V^003:", safe=""))
    request = (f"GET {target} HTTP/1.1\r\nHost: {args.host}\r\nConnection: close\r\n\r\n").encode()
    sent = answered = 0
    end = time.monotonic() + args.seconds
    next_at = time.monotonic()
    while time.monotonic() < end:
        next_at += 0.5
        sent += 1
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as raw:
                raw.settimeout(2.0)
                raw.bind((args.source, 0))
                raw.connect(("127.0.0.1", args.port))
                with context.wrap_socket(raw, server_hostname=args.host) as tls:
                    tls.sendall(request)
                    answer = b""
                    while b"\r\n\r\n" not in answer:
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                    if answer.startswith(b"HTTP/1.1 200"):
                        answered += 1
        except (OSError, ssl.SSLError):
            pass
        time.sleep(max(0.0, next_at - time.monotonic()))
    print(f"answered {answered} of {sent}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    f = sub.add_parser("flood")
    f.add_argument("--port", type=int, required=True)
    f.add_argument("--addresses", nargs="+", required=True)
    f.add_argument("--per-address", type=int, required=True)
    f.add_argument("--tls-percent", type=int, default=50)
    f.add_argument("--seconds", type=float, required=True)
    p = sub.add_parser("probe")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--source", default="127.0.0.2")
    p.add_argument("--ca", required=True)
    p.add_argument("--host", required=True)
    p.add_argument("--tokens", required=True)
    p.add_argument("--seconds", type=float, required=True)
    args = parser.parse_args()
    flood(args) if args.command == "flood" else probe(args)


if __name__ == "__main__":
    sys.exit(main())
