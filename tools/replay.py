#!/usr/bin/env python3
"""Recomputes every draw that 抽号 made under a revealed commitment, from the record alone.

    chouhao-db log --csv LOG.csv
    python3 replay.py LOG.csv

Prints "ok: N draws replayed" and exits 0, or names the first record that disagrees and exits 1.
Python 3 standard library only. The message and the mapping are described in the README
("Fair draws"); this file is meant to be read next to it.
"""
import csv
import hashlib
import hmac
import re
import struct
import sys

TAG = b"chouhao-fair-pick-1"
TWO64 = 1 << 64
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
ESCAPE = re.compile(r"\\(u[0-9a-fA-F]{4}|.)")


def unescape(text):
    """Undoes the log's escapes of control characters and the backslash."""
    plain = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}
    return ESCAPE.sub(lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5 else plain.get(m.group(1), m.group(0)), text)


def item(data):
    """One item of the message: its length as 4 bytes big-endian, then its bytes."""
    return struct.pack(">I", len(data)) + data


def fair_pick(seed, head, uid, group, digits, free):
    """HMAC-SHA256 keyed with the seed over the message; the first 8 bytes, big-endian, as x;
    x mod n when x < 2^64 - (2^64 mod n), else the next counter."""
    n = len(free)
    limit = TWO64 - TWO64 % n
    fields = b"".join(item(s.encode("utf-8")) for s in (head, uid, group, digits))
    counter = 0
    while True:
        message = item(TAG) + fields + struct.pack(">I", counter)
        x = int.from_bytes(hmac.new(seed, message, hashlib.sha256).digest()[:8], "big")
        if x < limit:
            return free[x % n]
        counter += 1


def order_number(text):
    """A stored order read as a number, as the draw reads it; None when it blocks nothing."""
    text = text.strip()
    if not text or not NUMBER.fullmatch(text):
        return None
    return float(text)


def free_numbers(size, held, uid):
    """1 … size less every whole number another contestant of the group held."""
    taken = set()
    for other, order in held.items():
        value = order_number(order) if other != uid and order != "0" else None
        if value is not None and value.is_integer():
            taken.add(int(value))
    return [k for k in range(1, size + 1) if k not in taken]


def replay(rows):
    """Returns (draws replayed, draws waiting for their seed); raises ValueError at the first fault."""
    held = {}  # group -> uid -> order the record last says
    commit = None  # the open commitment's record
    pending = []  # (record, free numbers) of the draws under it
    replayed = 0
    for r in rows:
        kind, uid, group = r["event"], r["uid"], r["group"]
        if kind == "found" or (kind == "import" and r["mode"] == "overwrite"):
            held = {}
        if kind == "commit":
            if commit:
                raise ValueError("第 %s 条记录：第 %s 条记录的承诺尚未公开，却又记录了新的承诺" % (r["seq"], commit["seq"]))
            commit = r
        elif kind == "reveal":
            if not commit:
                raise ValueError("第 %s 条记录公开了种子，但此前没有尚未公开的承诺" % r["seq"])
            try:
                seed = bytes.fromhex(r["seed"])
            except ValueError:
                seed = b""
            if len(seed) != 32 or hashlib.sha256(seed).hexdigest() != commit["commitment"] or r["commitment"] != commit["commitment"]:
                raise ValueError("第 %s 条记录公开的种子与第 %s 条记录的承诺 %s 不符" % (r["seq"], commit["seq"], commit["commitment"]))
            for d, free in pending:
                if not free or str(len(free)) != d["free"]:
                    raise ValueError("第 %s 条记录（编号 %s，组别 %s）：按记录推得 %d 个空号，抽签时记下的是 %s 个" % (d["seq"], d["uid"], d["group"], len(free), d["free"]))
                computed = fair_pick(seed, d["prev"], d["uid"], d["group"], d["input"], free)
                if d["sunxu"] != str(computed):
                    raise ValueError("第 %s 条记录（编号 %s，组别 %s）：记录的顺序是 %s，按公开的种子应为 %d" % (d["seq"], d["uid"], d["group"], d["sunxu"], computed))
                replayed += 1
            commit, pending = None, []
        elif kind == "draw":
            if commit:
                pending.append((r, free_numbers(int(r["size"] or 0), held.get(group, {}), uid)))
            held.setdefault(group, {})[uid] = r["sunxu"]
        elif kind == "void":
            held.setdefault(group, {})[uid] = "0"
        elif kind == "order":
            held.setdefault(group, {})[uid] = r["sunxu"]
    return replayed, len(pending)


def main(argv):
    if len(argv) != 2:
        print("用法：python3 replay.py 记录.csv（由 chouhao-db log --csv 记录.csv 写出）", file=sys.stderr)
        return 2
    with open(argv[1], encoding="gb18030", newline="") as f:
        rows = [{k: unescape(v) for k, v in row.items()} for row in csv.DictReader(f)]
    try:
        replayed, waiting = replay(rows)
    except ValueError as fault:
        print("重算未通过：%s" % fault)
        return 1
    if waiting:
        print("%d 次抽签待公开（承诺的种子尚未公开），未重算" % waiting)
    print("ok: %d draws replayed" % replayed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
