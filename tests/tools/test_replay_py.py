#!/usr/bin/env python3
"""tools/replay.py against hostile logs made from a real contest's log, and `chouhao-db log` writing
through a full disk.

    python3 test_replay_py.py CHOUHAO_DB SOURCE_DIR [REPLAY_PY]

The contest is made by the real chouhao-db (create, import, commit, draws with and without the
contestant's digits, a void, draw --remaining, reveal, draws after it). Each hostile log changes the
genuine one; where a forger would, the test recomputes every hash after the change with a helper of its
own, so that only the check meant to catch it can.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = SOURCE = REPLAY = None
FIELDS = ("uid", "group", "sunxu", "size", "free", "how", "reason", "mode", "rows", "fingerprint", "file",
          "replaced", "biaoshi", "input", "commitment", "seed")


def item(v):
    return b"-" if v is None else b"%d:%s" % (len(v.encode()), v.encode())


def record_hash(r, form):
    """The record's hash in form 1 or form 2, written here from the record's rules, apart from replay.py."""
    data = r["prev"].encode() + (b"v2" if form == 2 else b"") + item(str(r["seq"])) + item(r["time"]) + item(r["event"])
    if form == 2:
        return hashlib.sha256(data + b"".join(item(r[k]) for k in FIELDS)).hexdigest()
    data += b"".join(item(r[k]) for k in FIELDS[:12]) + b"".join(item(r[k]) for k in FIELDS[12:] if r[k] is not None)
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def load(data):
    lines = data.split(b"\n")
    return json.loads(lines[0]), [json.loads(line) for line in lines[1:] if line]


def dump(header, records):
    return b"".join(json.dumps(o, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"
                    for o in [header] + records)


def rechain(header, records, *forms):
    """Numbers the records 1, 2, 3 … and recomputes every link, hash and the header, as a forger would;
    record i in forms[i], the last form for the rest."""
    prev = "0" * 64
    for seq, r in enumerate(records, 1):
        r["seq"], r["prev"] = seq, prev
        r["hash"] = prev = record_hash(r, forms[min(seq, len(forms)) - 1])
    header["records"], header["head"] = len(records), prev
    return header, records


def tool(folder, *args, limit=None):
    """Runs chouhao-db on the folder; `limit` caps the size of any file it writes (a full disk)."""
    def full_disk():
        import resource
        import signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    p = subprocess.run([TOOL, "--dir", folder] + list(args), capture_output=True,
                       preexec_fn=full_disk if limit else None)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def replay(path, *args):
    p = subprocess.run([sys.executable, REPLAY, path] + list(args), capture_output=True)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Contest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="replay-py-")
        cls.inst = os.path.join(cls.dir, "inst")
        os.mkdir(cls.inst)
        shutil.copy(os.path.join(SOURCE, "config", "chouhao.ini"), cls.inst)
        names = ["uid,username,group"] + ["A%d,选手甲%d,甲组" % (i, i) for i in range(1, 7)] \
            + ["B%d,选手乙%d,乙组" % (i, i) for i in range(1, 5)]
        with open(os.path.join(cls.inst, "list.csv"), "w", encoding="utf-8") as f:
            f.write("\n".join(names) + "\n")
        steps = [["create"], ["import", os.path.join(cls.inst, "list.csv")], ["commit"],
                 ["draw", "A1", "甲组", "--input", "12"], ["draw", "A2", "甲组", "--input", "345"],
                 ["draw", "B1", "乙组", "--input", "7"], ["draw", "B2", "乙组"],
                 ["void", "A1", "甲组", "--reason", '重抽 "误点" \\'], ["draw", "--remaining", "甲组"],
                 ["draw", "--remaining", "乙组"], ["reveal"], ["void", "B4", "乙组", "--reason", "再抽"],
                 ["draw", "B4", "乙组"], ["log", "--jsonl", cls.path("genuine.jsonl")],
                 ["log", "--csv", cls.path("genuine.csv")], ["commit"],
                 ["void", "B3", "乙组", "--reason", "再抽"], ["draw", "B3", "乙组", "--input", "9"],
                 ["log", "--jsonl", cls.path("pending.jsonl")]]
        for step in steps:
            code, _, err = tool(cls.inst, *step)
            assert code == 0, (step, err)
        cls.genuine = read(cls.path("genuine.jsonl"))
        header, records = load(cls.genuine)
        cls.form = 1 if record_hash(records[0], 1) == records[0]["hash"] else 2
        assert all(record_hash(r, cls.form) == r["hash"] for r in records), "the helper hashes as the program does"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def seq(self, records, event, uid=None):
        return next(i for i, r in enumerate(records) if r["event"] == event and (uid is None or r["uid"] == uid))

    def check(self, name, data, code, start, *args):
        path = self.path(name + ".jsonl")
        with open(path, "wb") as f:
            f.write(data)
        got, out, err = replay(path, *args)
        self.assertNotIn("Traceback", err)
        self.assertEqual(got, code, out + err)
        said = out if code == 0 else err
        self.assertTrue(said.startswith(start), said)
        self.assertEqual(len(said.strip().splitlines()), 1, said)

    def test_genuine_and_hostile_logs(self):
        header, records = load(self.genuine)
        head = header["head"]
        a1 = self.seq(records, "draw", "A1")
        reveal = self.seq(records, "reveal")

        def changed(change, chain=True):
            h, rs = load(self.genuine)
            h, rs = change(h, rs) or (h, rs)
            return dump(*(rechain(h, rs, self.form) if chain else (h, rs)))

        def swap(rs, i, j, key):
            rs[i][key], rs[j][key] = rs[j][key], rs[i][key]

        def line(n, edit):  # the raw bytes of line n (the header is line 1)
            lines = self.genuine.split(b"\n")
            lines[n - 1] = edit(lines[n - 1])
            return b"\n".join(lines)

        def field(rs, i, key, value):
            rs[i][key] = value

        def move(rs, i, source, target):
            rs[i][target], rs[i][source] = rs[i][source], None

        ok = "ok: 17 records, 11 draws replayed"
        cases = [
            ("genuine", self.genuine, 0, ok + "\n", []),
            # The draws' picks hang on the hashes before them: from the reveal on a record may be in form 2.
            ("form 2 from the reveal on", changed(lambda h, rs: rechain(h, rs, *[self.form] * reveal, 2), False), 0,
             ok, []),
            ("form 1 after a record of form 2", changed(lambda h, rs: rechain(h, rs, 2, 1), False), 1,
             "核对未通过：第 2 条记录的 hash", []),
            ("--head of the genuine head", self.genuine, 0, ok, ["--head", head]),
            ("--head of an earlier record, in capitals", self.genuine, 0, ok, ["--head", records[3]["hash"].upper()]),
            ("--head of no record", self.genuine, 1, "核对未通过：记录中没有记录头", ["--head", "ab" * 32]),
            ("empty file", b"", 1, "核对未通过：文件是空的", []),
            ("header alone", self.genuine.split(b"\n")[0] + b"\n", 1, "核对未通过：文件头说有 17 条记录，文件中有 0 条", []),
            ("first record removed", changed(lambda h, rs: rs.pop(0) and None, False), 1,
             "核对未通过：第 2 行：应为第 1 条记录，却是第 2 条", []),
            ("a middle record removed", changed(lambda h, rs: rs.pop(7) and None, False), 1,
             "核对未通过：第 9 行：应为第 8 条记录，却是第 9 条", []),
            ("last record removed", changed(lambda h, rs: rs.pop() and None, False), 1,
             "核对未通过：文件头说有 17 条记录，文件中有 16 条", []),
            ("a record twice", changed(lambda h, rs: rs.insert(5, dict(rs[4])), False), 1,
             "核对未通过：第 7 行：应为第 6 条记录，却是第 5 条", []),
            ("a value changed", changed(lambda h, rs: field(rs, a1, "input", "13"), False), 1,
             "核对未通过：第 %d 条记录的 hash 与它的内容不符" % (a1 + 1), []),
            ("a broken link", changed(lambda h, rs: field(rs, 5, "prev", rs[3]["hash"])
                                      or field(rs, 5, "hash", record_hash(rs[5], self.form)), False), 1,
             "核对未通过：第 6 条记录的 prev 不是上一条记录的 hash", []),
            ("the header's head", changed(lambda h, rs: h.update(head=rs[-2]["hash"]), False), 1,
             "核对未通过：文件头的记录头", []),
            ("two draws' orders swapped", changed(lambda h, rs: swap(rs, a1 + 1, a1 + 6, "sunxu")), 1,
             "核对未通过：第 %d 条记录（编号 A2，组别 甲组）：记录的顺序是" % (a1 + 2), []),
            ("a value moved to another column", changed(lambda h, rs: move(rs, a1 + 1, "input", "reason")), 1,
             "核对未通过：第 %d 条记录（draw）的 reason 列不应有值" % (a1 + 2), []),
            ("a kind the program never writes", changed(lambda h, rs: field(rs, 0, "event", "erase")), 1,
             "核对未通过：第 1 条记录的事件“erase”", []),
            ("rows swapped across groups", changed(lambda h, rs: swap(rs, a1 + 1, a1 + 2, "group")), 1,
             "核对未通过：第 %d 条记录（编号 A2，组别 乙组）" % (a1 + 2), []),
            ("the reveal removed", changed(lambda h, rs: rs.pop(reveal) and None, False), 1,
             "核对未通过：第 %d 行：应为第 %d 条记录" % (reveal + 2, reveal + 1), []),
            ("the reveal removed, rehashed: the draws wait for it", changed(lambda h, rs: rs.pop(reveal) and None), 0,
             "ok: 16 records, 0 draws replayed, 12 pending", []),
            ("the same, against the published head", changed(lambda h, rs: rs.pop(reveal) and None), 1,
             "核对未通过：记录中没有记录头", ["--head", head]),
            ("the reveal before its commitment", changed(lambda h, rs: rs.insert(1, rs.pop(reveal))), 1,
             "核对未通过：第 2 条记录公开了种子，但此前没有尚未公开的承诺", []),
            ("another seed revealed", changed(lambda h, rs: field(rs, reveal, "seed", "ab" * 32)), 1,
             "核对未通过：第 %d 条记录公开的种子与第 2 条记录的承诺" % (reveal + 1), []),
            ("a byte that is not UTF-8", line(4, lambda l: l.replace("甲组".encode(), b"\xff\xfe", 1)), 2,
             "无法核对：第 4 行第", []),
            ("a line that is not JSON", line(4, lambda l: l[:-1]), 2, "无法核对：第 4 行不是 JSON", []),
            ("a key missing", line(4, lambda l: l.replace(b'"how":"desk",', b"")), 2, "无法核对：第 4 行缺少键 how", []),
            ("a key twice", line(4, lambda l: l[:-1] + b',"uid":"A9"}'), 2, "无法核对：第 4 行有重复的键", []),
            ("a number where a text belongs", line(4, lambda l: l.replace(b'"size":"6"', b'"size":6')), 2,
             "无法核对：第 4 行的 size 既不是文本", []),
            ("a field of 2 MB", changed(lambda h, rs: field(rs, a1 + 4, "reason", "长" * (700 << 10))), 2,
             "无法核对：第 %d 行的 reason 超过 1 MB" % (a1 + 6), []),
            ("size 3000000000", changed(lambda h, rs: field(rs, a1, "size", "3000000000")), 2,
             "无法核对：第 %d 行的 size 为 3000000000，超过" % (a1 + 2), []),
            ("half a surrogate pair", line(4, lambda l: l.replace(b'"uid":"A1"', b'"uid":"A\\ud800"')), 2,
             "无法核对：第 4 行的 uid 不是有效的 UTF-8", []),
            ("a header of another version", self.genuine.replace(b'"version":1', b'"version":2', 1), 2,
             "无法核对：第 1 行不是本工具认识的记录文件头", []),
            ("a line that is no object", line(5, lambda l: b"[" + l + b"]"), 2, "无法核对：第 5 行不是 JSON 对象", []),
        ]

        for name, data, code, start, args in cases:
            with self.subTest(name):
                self.check(re.sub(r"\W+", "-", name), data, code, start, *args)

    def test_pending_draws_are_told(self):
        self.check("pending", read(self.path("pending.jsonl")), 0,
                   "ok: 20 records, 11 draws replayed, 1 pending\n")

    def test_csv_replays_the_draws_and_says_it_cannot_check_the_chain(self):
        csv = read(self.path("genuine.csv"))
        code, out, err = replay(self.path("genuine.csv"))
        self.assertEqual((code, out), (0, "ok: 11 draws replayed\n"), err)
        self.assertTrue(err.startswith("注意：CSV 形式分不清空值与空文本，不能核对记录的链"), err)
        header, records = load(self.genuine)
        a2 = records[self.seq(records, "draw", "A2")]
        stored = (",A2,甲组,%s,6," % a2["sunxu"]).encode("gb18030")
        self.assertIn(stored, csv)
        for name, data, code, start in [
            ("order changed", csv.replace(stored, ",A2,甲组,9,6,".encode("gb18030")), 1,
             "核对未通过：第 %d 条记录（编号 A2，组别 甲组）" % a2["seq"]),
            ("short row", csv.replace(b"\r\n", b"\r\n1,2\r\n", 1), 2, "无法核对：第 2 行有 2 项"),
            ("size 3000000000", csv.replace(stored, stored.replace(b",6,", b",3000000000,")), 2,
             "无法核对：第 %d 行的 size 为 3000000000" % (a2["seq"] + 1)),
        ]:
            with self.subTest(name):
                path = self.path(name.replace(" ", "-") + ".csv")
                with open(path, "wb") as f:
                    f.write(data)
                got, out, err = replay(path)
                self.assertEqual(got, code, out + err)
                self.assertTrue(err.splitlines()[-1].startswith(start), err)
                self.assertNotIn("Traceback", err)
        self.assertEqual(replay(self.path("genuine.csv"), "--head", "ab" * 32)[0], 2, "a CSV cannot show a head")

    def test_command_line(self):
        for args in ([], ["a", "b"], [self.path("genuine.jsonl"), "--head", "xyz"]):
            p = subprocess.run([sys.executable, REPLAY] + args, capture_output=True)
            self.assertEqual(p.returncode, 2, args)
            self.assertTrue(p.stderr.decode().startswith("用法："), p.stderr)
        code, _, err = replay(self.path("no-such-file.jsonl"))
        self.assertEqual(code, 2)
        self.assertTrue(err.startswith("无法读取"), err)

    def test_every_value_comes_out_as_stored(self):
        # A value no command writes, put in behind the program's back after the last replayed draw, every
        # hash from there recomputed: what `verify` and replay.py both accept must come out unchanged.
        inst = os.path.join(self.dir, "behind")
        os.mkdir(inst)
        for name in ("chouhao.ini", "data.mdb"):
            shutil.copy(os.path.join(self.inst, name), inst)
        key = re.search(r"^password=(.*)$", read(os.path.join(inst, "chouhao.ini")).decode(), re.M).group(1)

        def sql(script):
            p = subprocess.run(["sqlcipher", "-batch", os.path.join(inst, "data.mdb")], capture_output=True,
                               input=("PRAGMA key = '%s';\n%s\n" % (key, script)).encode())
            self.assertEqual((p.returncode, p.stderr), (0, b""))

        odd = 'a\x01b\x1f\x7f\x85\u2028"\\ 乙\u00e9\U0001f600'
        header, records = load(self.genuine)
        seq = self.seq(records, "void", "B4") + 1
        sql("UPDATE record SET reason = %s WHERE seq = %d;" % ("||".join("char(%d)" % ord(c) for c in odd), seq))
        log = os.path.join(inst, "changed.jsonl")
        self.assertEqual(tool(inst, "log", "--jsonl", log)[0], 0)
        raw = read(log)
        for escaped in (rb'\u0001', rb'\u001f', rb'\u007f', rb'\u0085', rb'\u2028', rb'\"\\', "乙é😀".encode()):
            self.assertTrue(escaped in raw, escaped)
        header, records = load(raw)
        self.assertEqual(records[seq - 1]["reason"], odd)
        self.assertEqual(replay(log)[0], 1, "the hash no longer fits")

        prev = records[seq - 2]["hash"]
        updates = []
        for r in records[seq - 1:]:
            r["prev"], r["hash"] = prev, record_hash(dict(r, prev=prev), self.form)
            prev = r["hash"]
            updates.append("UPDATE record SET prev = '%s', hash = '%s' WHERE seq = %d;" % (r["prev"], r["hash"], r["seq"]))
        sql("\n".join(updates) + "\nUPDATE record_mark SET head = '%s';" % prev)
        code, out, err = tool(inst, "verify")
        self.assertEqual(code, 0, err)
        os.remove(log)
        self.assertEqual(tool(inst, "log", "--jsonl", log)[0], 0)
        self.assertEqual(replay(log), (0, "ok: 20 records, 11 draws replayed, 1 pending\n", ""))
        self.assertEqual(load(read(log))[1][seq - 1]["reason"], odd)

        # Bytes that are not UTF-8 cannot come out as they are: nothing is written.
        os.remove(log)
        sql("UPDATE record SET reason = CAST(X'41ff' AS TEXT) WHERE seq = %d;" % seq)
        code, _, err = tool(inst, "log", "--jsonl", log)
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("第 %d 条记录的 reason 不是有效的 UTF-8 文本" % seq), err)
        self.assertFalse(os.path.exists(log))

    @unittest.skipIf(os.name != "posix", "RLIMIT_FSIZE")
    def test_log_to_a_full_disk_leaves_nothing(self):
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        for form in ("--jsonl", "--csv"):
            with self.subTest(form):
                target = os.path.join(out, "log" + form[2:])
                code, _, err = tool(self.inst, "log", form, target, limit=2048)
                self.assertNotEqual(code, 0)
                self.assertTrue(err.startswith("无法写入 %s，未留下任何文件。原因如下：" % target), err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertEqual(os.listdir(out), [], "no file and no temporary file")

                with open(target, "wb") as f:
                    f.write(b"an earlier log")
                for limit in (2048, None):
                    code, _, err = tool(self.inst, "log", form, target, limit=limit)
                    self.assertNotEqual(code, 0)
                    self.assertEqual(read(target), b"an earlier log", "an existing file stays")
                os.remove(target)

                code, _, err = tool(self.inst, "log", form, target)
                self.assertEqual(code, 0, err)
                self.assertGreater(os.path.getsize(target), 2048, "the limit, and nothing else, stopped it")
                os.remove(target)

    def test_the_settings_and_data_file_stay(self):
        for name in ("chouhao.ini", "data.mdb"):
            path = os.path.join(self.inst, name)
            before = read(path)
            code, _, err = tool(self.inst, "log", "--jsonl", path)
            self.assertNotEqual(code, 0)
            self.assertTrue(err.startswith("文件 %s 已存在，未写入任何内容。" % path), err)
            self.assertEqual(read(path), before)


if __name__ == "__main__":
    TOOL, SOURCE = os.path.abspath(sys.argv[1]), sys.argv[2]
    REPLAY = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else os.path.join(SOURCE, "tools", "replay.py")
    unittest.main(argv=sys.argv[:1], verbosity=2)
