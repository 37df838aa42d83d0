#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the answer grammar and the event byte format.

Run from anywhere: fuzz/tools/write_seeds.py. It rewrites fuzz/seeds/answer/* and fuzz/seeds/event/*
(the files it makes; it removes nothing else) and fuzz/dict/answer.dict.
"""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def write(folder, name, data):
    path = os.path.join(ROOT, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def zone(side, first, second, count, total, percent):
    return f"{side}^{first}^{second}^0^{count}^{total}^{percent}:"


def padded(length, record, filler=":"):
    """Separators, then records, to exactly `length` characters."""
    body = ""
    while len(body) + len(record) <= length:
        body += record
    return filler * (length - len(body)) + body


answers = {
    "nf": "NF",
    "ns": "NS",
    "nf-blank": "NF ",
    "nf-small": "nf",
    "colon": ":",
    "colons": ":::",
    "carets": "^^^:^^",
    "zones": zone("B", "1.10", "1.20", 12, 20, 60) + zone("S", "101.5", "103.25", 3, 10, 30),
    "zones-label-price": zone("B", "95", "96", 5, 10, 50) + zone("S", "104", "105", 3, 10, 30)
    + "B^99^98^0^1^1^100:",
    "zone-empty-field": "B^1.10^^0^12^20^60:",
    "zone-short": "B^1.10^1.20:S^2",
    "zone-long-fields": "S^101^102^0^4^8^50^extra^more:",
    "zone-unknown-side": "X^1^2^0^1^1^99:b^1^2^0^1^1^99:",
    "trade-acks": "T^3^1:T^4^0:T^5^1",
    "trade-edges": "T^-1^1:T^127^1:T^128^1:T^2147483647^1:T^5^2:X^5^1:T^^1:",
    "numbers": "B^1e308^1e309^0^2147483647^2147483648^-2147483649:S^-0^.5^0^+7^--1^95:"
    "B^1e-400^4e38^0^1^1^5:S^nan^inf^0^1^1^5:B^0x10^1E+2^0^1e3^1^5:",
    "numbers-long": "B^" + "9" * 400 + "^1^0^1^1^50:",
    "binary": bytes(range(1, 256)),
    "binary-records": b"B^\x01\xff^\x80^0^\x7f^1^99:S^1^2^\xfe^1^1^99:",
}
record = zone("B", "95.00", "96.00", 5, 10, 50)
for length in (2046, 2047, 2048, 2049):
    answers[f"zones-{length}"] = padded(length, record)
    answers[f"zones-{length}-colon"] = padded(length - 1, record) + ":"
answers["trade-2048"] = padded(2042, "T^3^1:") + "T^5^1:"
answers["trade-2049-cut"] = padded(2042, "T^3^1:") + "T^5^10:"
for name, text in answers.items():
    write("answer", name, text)

# Event inputs: byte 0 picks the host; then operation bytes and their arguments (event_fuzzer.cpp).
TICK, LONG_STEP, DRAG, RECOLOUR, DELETE, SETTING, CHART, FILL, ORDER, LISTS, PLAN, DEFAULT, \
    DEFAULTS, OTHER = 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15


def ticks(n):
    return bytes([TICK, 0] * n)


zone_answer = bytes([PLAN, 3, 3, 1, 10, 20, 20, 60, 2, 30, 10, 10, 40, 0, 5, 1])
events = {
    "quiet-session": bytes([0]) + ticks(20),
    "drag-and-exchange": bytes([0, SETTING, 4, 1, 3, SETTING, 5, 2, 1]) + ticks(3)
    + bytes([DRAG, 0, 40]) + zone_answer + ticks(12),
    "fills-and-acks": bytes([0, FILL, 1, 1, 5, 1, 0, 2, 5, 5, 5, ORDER, 1, 7, 3, 65, 66, 67, 0])
    + bytes([PLAN, 3, 2, 0, 0, 0, 1]) + ticks(40),
    "many-fills": bytes([0, LISTS, 3]) + ticks(40),
    "few-settings": bytes([2, SETTING, 4, 1, 3]) + ticks(10) + bytes([DEFAULTS]) + ticks(5),
    "no-settings": bytes([3]) + ticks(10),
    "last-and-after": bytes([0]) + ticks(3) + bytes([OTHER, 0]) + ticks(3),
    "copy-chart-closed": bytes([0, SETTING, 4, 1, 3, CHART, 1, 1]) + ticks(10),
    "refused-and-late": bytes([0, PLAN, 1, PLAN, 2, 2, 0]) + ticks(40),
    "long-texts": bytes([0, ORDER, 0, 0, 255, 60] + [65] * 255 + [255, 60] + [66] * 255) + ticks(20),
    "big-steps": bytes([0, LONG_STEP, 201, LONG_STEP, 0, LONG_STEP, 255]) + ticks(3),
    "small-text-area": bytes([4, SETTING, 14, 4, 12] + list(b"a long secret")) + ticks(5),
}
for name, data in events.items():
    write("event", name, data)

os.makedirs(os.path.join(ROOT, "dict"), exist_ok=True)
tokens = ['":"', '"^"', '"B^"', '"S^"', '"T^"', '"NF"', '"NS"', '"^0^"', '"^1:"', '"^20^"',
          '"1e308"', '"-"', '"."', '"e"', '"2147483647"', '"-2147483648"', '"9999999999"',
          '"\\x00"', '"\\xff"', '" "', '"0.5"', '"100"']
with open(os.path.join(ROOT, "dict", "answer.dict"), "w") as f:
    f.write("# Tokens of the zone service's answers, for the answer fuzzer (-dict=).\n")
    for t in tokens:
        f.write(t + "\n")
