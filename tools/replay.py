#!/usr/bin/env python3
"""Checks the record of 抽号 from its log alone, with Python 3's standard library only.

    chouhao-db log --jsonl LOG.jsonl
    python3 replay.py LOG.jsonl [--head HEX]

Recomputes the chain of hashes; checks every record's number, link and columns, and the header's count
and head; recomputes every draw made under a commitment from the seed its reveal published; and, given
--head (a head published earlier), that the log reaches that head. Prints
"ok: N records, M draws replayed[, K pending]" and exits 0 only for a log that is whole and genuine;
exits 1 with one line saying why for a log that is not, and 2 for a file it cannot read as a log.

    python3 replay.py LOG.csv      (chouhao-db log --csv: the draws are replayed, the chain is not checked)

The README describes the record ("The record, the fingerprint and the head") and the pick ("The pick,
byte by byte"); this file is meant to be read next to it.
"""
import csv
import hashlib
import json
import re
import sys
import unicodedata
from operator import itemgetter

FIELDS = ("uid", "group", "sunxu", "size", "free", "how", "reason", "mode", "rows", "fingerprint", "file",
          "replaced", "biaoshi", "input", "commitment", "seed")
KEYS = ("seq", "time", "event") + FIELDS + ("prev", "hash")
HASHED = ("time", "event") + FIELDS
HEADER_KEYS = {"format", "version", "records", "head"}
# Each kind's own columns (every other event column is null); starred ones must be set.
KINDS = {"found": "rows fingerprint", "import": "mode rows fingerprint", "order": "uid group sunxu how biaoshi",
         "draw": "uid group sunxu size free how input", "void": "uid group sunxu reason", "password": "",
         "restore": "file replaced fingerprint", "commit": "commitment*", "reveal": "commitment* seed*"}
# kind -> (the columns that must be null, a getter of their values, the columns that must be set)
KINDS = {kind: (null, itemgetter(*null), [f[:-1] for f in own.split() if f[-1] == "*"])
         for kind, own in KINDS.items() for null in [[f for f in FIELDS if f not in own.replace("*", "").split()]]}
ZEROS = "0" * 64
HEX64 = re.compile(r"[0-9a-f]{64}")
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
ESCAPE = re.compile(r"\\(u[0-9a-fA-F]{4}|.)")
FIELD_LIMIT = 1 << 20  # bytes of one value
LINE_LIMIT = 24 << 20
NUMBER_LIMIT = 100_000_000  # a group's size; larger numbers are refused, not allocated for
TAG = b"chouhao-fair-pick-1"
TWO64 = 1 << 64
JSON = json.JSONDecoder(object_pairs_hook=tuple)  # a tuple of pairs shows a duplicated key


class NotGenuine(Exception):
    """The log is not whole or not what the program wrote: exit 1."""


class Unreadable(Exception):
    """The file cannot be read as a log: exit 2."""


def record_hash(r, form):
    """SHA-256 over prev, then an item for seq, time, event and each column: "-" for a null, else byte
    length, ":" and the UTF-8 bytes. Form 1 leaves out the last four columns when null; form 2 writes
    "v2" after prev, then every column."""
    data = [v if v is None else v.encode() for v in map(r.__getitem__, HASHED)]
    items = [b"-" if d is None else b"%d:%s" % (len(d), d) for d in data]
    if form == 1:
        items[14:] = [i for i in items[14:] if i != b"-"]
    seq = b"%d" % r["seq"]
    return hashlib.sha256(b"%s%s%d:%s%s" % (r["prev"].encode(), b"v2" if form == 2 else b"", len(seq), seq,
                                            b"".join(items))).hexdigest()


def hmac_pads(seed):
    """HMAC-SHA256 keyed with the seed, its two padded keys hashed once (RFC 2104): a pick takes two
    copies instead of a new HMAC each time."""
    key = seed.ljust(64, b"\0")
    return hashlib.sha256(bytes(b ^ 0x36 for b in key)), hashlib.sha256(bytes(b ^ 0x5C for b in key))


def fair_pick(pads, head, uid, group, digits, n):
    """The index (from 0) among n free numbers: HMAC-SHA256 keyed with the seed over the message; its
    first 8 bytes, big-endian, as x; x mod n when x < 2^64 - (2^64 mod n), else the next counter."""
    message = b"".join([len(b).to_bytes(4, "big") + b for b in (TAG, head.encode(), uid.encode(), group.encode(),
                                                                  digits.encode())])
    limit, counter = TWO64 - TWO64 % n, 0
    while True:
        inner, outer = pads[0].copy(), pads[1].copy()
        inner.update(message + counter.to_bytes(4, "big"))
        outer.update(inner.digest())
        x = int.from_bytes(outer.digest()[:8], "big")
        if x < limit:
            return x % n
        counter += 1


def blank(c):
    return c in "\t\n\v\f\r \x85\xa0" or unicodedata.category(c) in ("Zs", "Zl", "Zp")


def blocks(order):
    """What a stored order takes, read as the draw reads it (blanks around it, leading zeros, a sign and a
    fraction allowed): a whole number 1 … NUMBER_LIMIT, None when it takes none, or the text itself when
    it is no number (the empty text included)."""
    if order is None:
        return None
    if order.isascii() and order.isdigit() and len(order) <= 9:
        k = int(order)
        return k if 0 < k <= NUMBER_LIMIT else None
    start, end = 0, len(order)
    while start < end and blank(order[start]):
        start += 1
    while end > start and blank(order[end - 1]):
        end -= 1
    if not NUMBER.fullmatch(order[start:end]):
        return order
    value = float(order[start:end])
    return int(value) if value.is_integer() and 1 <= value <= NUMBER_LIMIT else None


class Group:
    """What the record says each contestant of one group holds, and a Fenwick tree over 1 … extent
    counting the whole numbers held (each once), kept in a dict: its size follows the holders."""
    __slots__ = ("held", "count", "tree", "extent", "numberless")

    def __init__(self):
        self.held, self.count, self.tree, self.extent, self.numberless = {}, {}, {}, 1, {}

    def reach(self, n):
        while n > self.extent:  # the nodes so far keep their ranges; the new top covers them all
            self.tree[2 * self.extent] = self.tree.get(self.extent, 0)
            self.extent *= 2

    def mark(self, k, step):
        self.reach(k)
        tree, extent, get = self.tree, self.extent, self.tree.get
        while k <= extent:
            tree[k] = get(k, 0) + step
            k += k & -k

    def hold(self, uid, new):
        old = self.held.get(uid)
        if type(old) is int:
            self.count[old] -= 1
            if not self.count[old]:
                del self.count[old]
                self.mark(old, -1)
        elif old is not None:
            del self.numberless[uid]
        if type(new) is int:
            self.count[new] = self.count.get(new, 0) + 1
            if self.count[new] == 1:
                self.mark(new, 1)
        elif new is not None:
            self.numberless[uid] = new
        self.held[uid] = new

    def taken(self, n):
        """How many whole numbers in 1 … n are held."""
        n, total, get = min(n, self.extent), 0, self.tree.get
        while n:
            total += get(n, 0)
            n &= n - 1
        return total

    def free_number(self, k):
        """The k-th (from 1) number no one holds."""
        position, step, get = 0, self.extent, self.tree.get
        while step:
            free = step - get(position + step, 0)
            if free < k:
                position += step
                k -= free
            step >>= 1
        return position + 1


class Contest:
    """Replays the record: the draws under a commitment are recomputed as they are met, with the seed of
    the reveal that closes it (found beforehand), over the numbers free then."""

    def __init__(self, reveals):
        self.reveals, self.next = reveals, 0  # each reveal's (seq, commitment, seed), in order; the next one
        self.groups, self.commit, self.pads, self.replayed, self.pending = {}, None, None, 0, 0

    def add(self, r):
        kind = r["event"]
        if kind == "found" or (kind == "import" and r["mode"] == "overwrite"):
            self.groups = {}
        if kind == "commit":
            self.open(r)
        elif kind == "reveal":
            if not self.commit:
                raise NotGenuine("第 %s 条记录公开了种子，但此前没有尚未公开的承诺" % r["seq"])
            if self.reveals[self.next:self.next + 1] != [(r["seq"], r["commitment"], r["seed"])]:
                raise Unreadable("文件在读取期间被改动了")
            self.next += 1
            self.commit = self.pads = None
        elif kind in ("draw", "void", "order"):
            group = self.groups.get(r["group"] or "")
            if group is None:
                group = self.groups[r["group"] or ""] = Group()
            if kind == "draw" and self.commit:
                if self.pads:
                    self.replay(r, group)
                else:
                    self.pending += 1
            group.hold(r["uid"] or "", blocks("0" if kind == "void" else r["sunxu"]))

    def open(self, r):
        if self.commit:
            raise NotGenuine("第 %s 条记录：第 %s 条记录的承诺尚未公开，却又记录了新的承诺" % (r["seq"], self.commit["seq"]))
        self.commit, self.pads = r, None
        if self.next < len(self.reveals):
            seq, commitment, seed = self.reveals[self.next]
            if not (seed and HEX64.fullmatch(seed)) or hashlib.sha256(bytes.fromhex(seed)).hexdigest() != r["commitment"] \
                    or commitment != r["commitment"]:
                raise NotGenuine("第 %s 条记录公开的种子与第 %s 条记录的承诺 %s 不符" % (seq, r["seq"], r["commitment"]))
            self.pads = hmac_pads(bytes.fromhex(seed))

    def replay(self, r, group):
        uid, name, size = r["uid"] or "", r["group"] or "", r["size"] or ""
        where = lambda: "第 %s 条记录（编号 %s，组别 %s）" % (r["seq"], uid, name)
        if not (size.isascii() and size.isdigit()) or str(int(size)) != size:
            raise NotGenuine("%s：组的人数“%s”不是整数" % (where(), size))
        other = next((text for who, text in group.numberless.items() if who != uid), None) if group.numberless else None
        if other is not None:
            raise NotGenuine("%s：组内另一名选手的顺序“%s”不是有效的数字，不可能在此时抽签" % (where(), other))
        mine = group.held.get(uid)
        alone = type(mine) is int and group.count[mine] == 1  # the contestant's own number is free to them
        if alone:
            group.mark(mine, -1)
        size = int(size)
        group.reach(size)
        n = size - group.taken(size)
        if n <= 0 or str(n) != r["free"]:
            raise NotGenuine("%s：按记录推得 %d 个空号，抽签时记下的是 %s 个" % (where(), max(n, 0), r["free"]))
        computed = group.free_number(fair_pick(self.pads, r["prev"], uid, name, r["input"] or "", n) + 1)
        if alone:
            group.mark(mine, 1)
        if r["sunxu"] != str(computed):
            raise NotGenuine("%s：记录的顺序是 %s，按公开的种子应为 %d" % (where(), r["sunxu"], computed))
        self.replayed += 1


def json_lines(f):
    """(line number, bytes) of each line of the file, from the start."""
    f.seek(0)
    number = 0
    while True:
        line = f.readline(LINE_LIMIT + 1)
        if not line:
            return
        number += 1
        if len(line) > LINE_LIMIT:
            raise Unreadable("第 %d 行超过 %d MB" % (number, LINE_LIMIT >> 20))
        yield number, line


def parse(line, number, keys):
    """One line as a dict with exactly `keys`; Unreadable says what is wrong with it."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Unreadable("第 %d 行第 %d 个字节起不是 UTF-8 文本" % (number, e.start + 1))
    try:
        pairs = JSON.decode(text)
    except (ValueError, RecursionError):
        raise Unreadable("第 %d 行不是 JSON" % number)
    if type(pairs) is not tuple:
        raise Unreadable("第 %d 行不是 JSON 对象" % number)
    r = dict(pairs)
    if len(r) != len(pairs):
        raise Unreadable("第 %d 行有重复的键" % number)
    if r.keys() != keys:
        missing, extra = sorted(set(keys) - r.keys()), sorted(r.keys() - set(keys))
        raise Unreadable("第 %d 行%s" % (number, "缺少键 " + missing[0] if missing else "有多余的键 " + extra[0]))
    return r, text


KEYS_SET = dict.fromkeys(KEYS).keys()
PLAIN = {str, int, type(None)}


def parse_record(line, number):
    r, text = parse(line, number, KEYS_SET)
    if type(r["seq"]) is not int:
        raise Unreadable("第 %d 行的 seq 不是整数" % number)
    kinds = list(map(type, r.values()))
    if kinds.count(int) != 1 or not PLAIN.issuperset(kinds):
        k = next(k for k in KEYS[1:] if r[k] is not None and type(r[k]) is not str)
        raise Unreadable("第 %d 行的 %s 既不是文本也不是 null" % (number, k))
    if "\\u" in text or len(line) > FIELD_LIMIT:
        for k in KEYS[1:]:
            try:
                if r[k] is not None and len(r[k].encode()) > FIELD_LIMIT:
                    raise Unreadable("第 %d 行的 %s 超过 1 MB" % (number, k))
            except UnicodeEncodeError:
                raise Unreadable("第 %d 行的 %s 不是有效的 UTF-8 文本" % (number, k))
    return within_limits(r, number)


def within_limits(r, number):
    for k in ("size", "free"):
        v = r[k]
        if v and v.isascii() and v.isdigit() and (len(v) > 9 or int(v) > NUMBER_LIMIT):
            raise Unreadable("第 %d 行的 %s 为 %s，超过本工具能核对的上限 %d" % (number, k, v, NUMBER_LIMIT))
    return r


def reveals_jsonl(f):
    """Each reveal's (seq, commitment, seed), in order. Only lines that may hold one are read as JSON."""
    found = []
    for number, line in json_lines(f):
        if number > 1 and (b"reveal" in line or b"\\u" in line):
            r = parse_record(line, number)
            if r["event"] == "reveal":
                found.append((r["seq"], r["commitment"], r["seed"]))
    return found


def check_jsonl(f, published):
    """Checks the JSON form; returns the line to print."""
    first = next(json_lines(f))
    header, _ = parse(first[1], 1, HEADER_KEYS)
    if header["format"] != "chouhao-record" or type(header["version"]) is not int or header["version"] != 1:
        raise Unreadable("第 1 行不是本工具认识的记录文件头（format 或 version 不对）")
    if type(header["records"]) is not int or not (isinstance(header["head"], str) and HEX64.fullmatch(header["head"])):
        raise Unreadable("第 1 行的 records 或 head 不对")
    contest = Contest(reveals_jsonl(f))
    lines = json_lines(f)
    if next(lines, None) != first:
        raise Unreadable("文件在读取期间被改动了")
    seq, prev, form2, reached = 0, ZEROS, False, published in (None, ZEROS)
    for number, line in lines:
        r = parse_record(line, number)
        seq += 1
        if r["seq"] != seq:
            raise NotGenuine("第 %d 行：应为第 %d 条记录，却是第 %d 条（%s）"
                             % (number, seq, r["seq"], "记录有缺" if r["seq"] > seq else "记录重复或次序颠倒"))
        if None in (r["time"], r["event"], r["prev"], r["hash"]):
            raise NotGenuine("第 %d 条记录缺少 time、event、prev 或 hash" % seq)
        if r["prev"] != prev:
            raise NotGenuine("第 %d 条记录的 prev 不是上一条记录的 hash：链断了" % seq)
        # Form 1 only until the first record of form 2.
        if form2 or record_hash(r, 1) != r["hash"]:
            if record_hash(r, 2) != r["hash"]:
                raise NotGenuine("第 %d 条记录的 hash 与它的内容不符：记录被改动过" % seq)
            form2 = True
        if r["event"] not in KINDS:
            raise NotGenuine("第 %d 条记录的事件“%s”不是本程序记录的任何一种" % (seq, r["event"]))
        null, values, required = KINDS[r["event"]]
        if values(r).count(None) != len(null) or required and None in [r[k] for k in required]:
            wrong = [k for k in null if r[k] is not None] + [k for k in required if r[k] is None]
            raise NotGenuine("第 %d 条记录（%s）的 %s 列不应%s" % (seq, r["event"], wrong[0], "有值" if r[wrong[0]] else "为空"))
        prev = r["hash"]
        if prev == published:
            reached = True
        contest.add(r)
    if seq != header["records"]:
        raise NotGenuine("文件头说有 %d 条记录，文件中有 %d 条" % (header["records"], seq))
    if header["head"] != prev:
        raise NotGenuine("文件头的记录头 %s 不是最后一条记录的 hash %s" % (header["head"], prev))
    if not reached:
        raise NotGenuine("记录中没有记录头 %s：这份记录没有延续到公开的记录头" % published)
    return "ok: %d records, %d draws replayed%s" % (seq, contest.replayed,
                                                     ", %d pending" % contest.pending if contest.pending else "")


def csv_records(f):
    """The records of the CSV form, escapes undone, an empty value read as null."""
    f.seek(0)
    plain = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}
    unescape = lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5 else plain.get(m.group(1), m.group(0))
    rows = csv.reader((line.decode("gb18030") for line in f), strict=True)
    try:
        if tuple(next(rows, ())) != KEYS:
            raise Unreadable("第 1 行不是 chouhao-db log --csv 的表头")
        for values in rows:
            if len(values) != len(KEYS):
                raise Unreadable("第 %d 行有 %d 项，应有 %d 项" % (rows.line_num, len(values), len(KEYS)))
            r = {k: ESCAPE.sub(unescape, v) if v else None for k, v in zip(KEYS, values)}
            if not (r["seq"] or "").isdigit():
                raise Unreadable("第 %d 行的 seq 不是整数" % rows.line_num)
            yield within_limits(r, rows.line_num)
    except UnicodeDecodeError:
        raise Unreadable("文件中有不是 GB18030/GBK 的字节")
    except csv.Error as e:
        raise Unreadable("第 %d 行不能按逗号分隔读出：%s" % (rows.line_num, e))


def check_csv(f):
    reveals = [(r["seq"], r["commitment"], r["seed"]) for r in csv_records(f) if r["event"] == "reveal"]
    contest = Contest(reveals)
    for r in csv_records(f):
        contest.add(r)
    print("注意：CSV 形式分不清空值与空文本，不能核对记录的链，只重算了抽签；"
          "核对整条记录请用 chouhao-db log --jsonl 写出的文件。", file=sys.stderr)
    return "ok: %d draws replayed%s" % (contest.replayed, ", %d pending" % contest.pending if contest.pending else "")


def main(argv):
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    args, published = argv[1:], None
    if len(args) == 3 and args[1] == "--head" and HEX64.fullmatch(args[2].lower()):
        args, published = args[:1], args[2].lower()
    if len(args) != 1:
        return say("用法：python3 replay.py 记录.jsonl [--head 公开的记录头]（由 chouhao-db log --jsonl 记录.jsonl 写出；"
                   "也可读 log --csv 写出的 CSV 文件，但只重算抽签）", 2)
    csv.field_size_limit(FIELD_LIMIT)
    try:
        with open(args[0], "rb") as f:
            start = f.read(4)
            if start.startswith(b"{"):
                line = check_jsonl(f, published)
            elif start == b"seq," and published is None:
                line = check_csv(f)
            elif start == b"seq,":
                raise Unreadable("CSV 形式不能核对记录头，请用 chouhao-db log --jsonl 写出的文件")
            elif not start:
                raise NotGenuine("文件是空的")
            else:
                raise Unreadable("不是 chouhao-db log --jsonl 或 --csv 写出的文件")
    except NotGenuine as fault:
        return say("核对未通过：%s" % fault, 1)
    except Unreadable as fault:
        return say("无法核对：%s" % fault, 2)
    except OSError as e:
        return say("无法读取 %s：%s" % (args[0], e.strerror or e), 2)
    print(line)
    return 0


def say(message, code):
    """The message on one line of standard error, whatever the log's values hold; `code` back."""
    message = "".join(c if c.isprintable() else "\\u%04x" % ord(c) for c in message[:1000])
    print(message if len(message) <= 300 else message[:300] + "…", file=sys.stderr)
    return code


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (Exception, KeyboardInterrupt) as unexpected:  # one line, never a traceback
        sys.exit(say("无法核对：意外的错误（%s：%s）" % (type(unexpected).__name__, unexpected), 2))
