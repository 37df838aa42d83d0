#!/usr/bin/env python3
# traffic.py - the stream of the cluster tests: every trader of a tokens file on a kept-alive
# HTTPS connection of its own through haproxy, sending zone data (line reports) and, every third
# request, a trade data report of the fills not yet acknowledged (a new one each time, and those
# left unacknowledged before, as the study sends them again), for a given time. Writes every
# request (sent, answered, kind, outcome) and every acknowledged fill to a JSON file.
#
#   traffic.py --front HOST:PORT --ca CA.pem --host NAME --tokens FILE --seconds S --out FILE
#
# Part of the zone service's cluster tests; changed by whoever maintains the zone service.
import argparse
import http.client
import json
import socket
import ssl
import threading
import time

TIMEOUT = 16.0  # the study's wait for an answer


def fill_record(slot, trader, seq):
    return (f"T^{slot}^{seq}^{trader}^5^2^98.50^1.00^0.25^20240308080509^20240308080510")


def zone_data(trader, round_):
    x = (trader * 7919 + round_ * 104729) % 100
    return (f":B^{97 + x / 100:.2f}:S^{102 + x / 100:.2f}:P^100.00:M^CLUSTER{trader % 3}:V^003:")


def encode(text):
    out = []
    for c in text:
        if c in " &#+%" or not 0x20 < ord(c) < 0x7F:
            out.append("%{:02X}".format(ord(c)))
        else:
            out.append(c)
    return "".join(out)


class FrontConnection(http.client.HTTPSConnection):
    """HTTPS to haproxy's address, the certificate checked for the service's host name."""

    def __init__(self, front, host, context):
        super().__init__(host, int(front.rsplit(":", 1)[1]), timeout=TIMEOUT, context=context)
        self.front = front.rsplit(":", 1)[0]

    def connect(self):
        sock = socket.create_connection((self.front, self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


class Trader(threading.Thread):
    def __init__(self, index, token, args, context, end, results):
        super().__init__(daemon=True)
        self.index, self.token, self.args = index, token, args
        self.context, self.end, self.results = context, end, results
        self.connection = None
        self.served = 0  # answers on the current connection
        self.resent = 0
        self.requests = []  # [sent, answered, kind, outcome]
        self.acked = []  # [trader, seq, answered]
        self.pending = []  # seqs not yet acknowledged
        self.next_seq = 0

    def connect(self):
        self.connection = FrontConnection(self.args.front, self.args.host, self.context)
        self.connection.connect()
        self.connection.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def ask(self, kind, data):
        """One request; sent once more on a new connection when a kept-alive connection turns out
        closed before any answer came (haproxy closed it), as the study's HTTP client (libcurl)
        does. Such resends are counted."""
        target = f"/s.php?&type={kind}&pass={encode(self.token)}&data={encode(data)}"
        for attempt in range(2):
            reused = self.connection is not None and self.served > 0
            try:
                if self.connection is None:
                    self.connect()
                self.connection.putrequest("GET", target, skip_host=True,
                                           skip_accept_encoding=True)
                self.connection.putheader("Host", self.args.host)
                self.connection.endheaders()
                response = self.connection.getresponse()
                body = response.read().decode("latin-1")
                self.served += 1
                if response.getheader("Connection", "").lower() == "close":
                    self.drop()
                return response.status, body
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError,
                    ssl.SSLZeroReturnError, ssl.SSLEOFError) as error:
                self.drop()
                if not reused or attempt == 1:
                    return None, type(error).__name__
                self.resent += 1
            except (OSError, http.client.HTTPException) as error:
                self.drop()
                return None, type(error).__name__
        return None, "unreachable"

    def drop(self):
        if self.connection is not None:
            self.connection.close()
        self.connection = None
        self.served = 0

    def trade(self):
        self.pending.append(self.next_seq)
        self.next_seq += 1
        batch = self.pending[-8:]  # the newest eight, each in a slot of its own
        data = ":" + ":".join(fill_record(slot, self.index, seq) for slot, seq in enumerate(batch))
        data += ":"
        status, body = self.ask(2, data)
        answered = time.time()
        acked_slots = set()
        if status == 200:
            for piece in body.split(":"):
                parts = piece.split("^")
                if len(parts) == 3 and parts[0] == "T" and parts[2] == "1":
                    acked_slots.add(int(parts[1]))
        for slot, seq in enumerate(batch):
            if slot in acked_slots:
                self.acked.append([self.index, seq, answered])
                self.pending.remove(seq)
        return "ok" if status == 200 and acked_slots else f"fail {status} {body[:40]}"

    def run(self):
        round_ = 0
        period = self.args.period
        next_due = time.time() + period * self.index / max(1, self.args.traders)
        while True:
            now = time.time()
            if now >= self.end:
                break
            if next_due > now:
                time.sleep(next_due - now)
            next_due += period
            sent = time.time()
            if round_ % 3 == 2:
                kind, outcome = "trade", self.trade()
            else:
                status, body = self.ask(1, zone_data(self.index, round_))
                kind = "zone"
                ok = status == 200 and body.startswith(":") and body not in ("NF", "NS")
                outcome = "ok" if ok else f"fail {status} {body[:40]}"
            self.requests.append([sent, time.time(), kind, outcome])
            round_ += 1
            if next_due < time.time() - TIMEOUT:
                next_due = time.time()
        self.drop()
        self.results.append(self)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--front", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--tokens", required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--period", type=float, default=0.1)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with open(args.tokens) as f:
        tokens = [line.split()[1] for line in f if line.strip()]
    args.traders = len(tokens)
    context = ssl.create_default_context(cafile=args.ca)
    end = time.time() + args.seconds
    results = []
    traders = [Trader(i, token, args, context, end, results) for i, token in enumerate(tokens)]
    for trader in traders:
        trader.start()
    for trader in traders:
        trader.join(args.seconds + 2 * TIMEOUT + 10)
    with open(args.out, "w") as f:
        json.dump({"requests": [r for t in results for r in t.requests],
                   "acked": [a for t in results for a in t.acked],
                   "unacked": [[t.index, s] for t in results for s in t.pending],
                   "resent": sum(t.resent for t in results),
                   "traders": len(tokens), "finished": len(results)}, f)


if __name__ == "__main__":
    main()
