#!/usr/bin/env python3
"""tools/replay.py on the log of a contest of 1,000,000 contestants in groups of 1,000, every one drawn
under one commitment, then revealed; against `chouhao-db log --jsonl` writing that log.

    python3 bench/bench_replay.py BUILD/bin/chouhao-db [--groups N] [--keep DIR]

The contest is made by the program itself, as an organiser would: create, import the list, commit,
`draw --remaining` for every group (the draw code and its records, nothing written behind its back),
reveal. With --keep DIR the contest is made in DIR once and used again by later runs. Prints the seconds
and peak memory of each step (each in a process of its own, measured by wait4), and last `ratio: X`:
replay.py's seconds over `log --jsonl`'s.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GROUP_SIZE = 1000


def measured(args):
    """Seconds, processor seconds and peak resident memory (MiB) of one run in a process of its own, and
    its output. On a busy machine the processor seconds say more than the seconds."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)  # this child's own peak, not the largest so far
        seconds = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(args[:3]), err.read().decode(errors="replace")))
        return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, out.read().decode()


def make_contest(tool, folder, groups):
    tool_in = [tool, "--dir", folder]
    shutil.copy(os.path.join(SOURCE, "config", "chouhao.ini"), folder)
    subprocess.run(tool_in + ["create"], check=True, capture_output=True)
    names = [("第%d组" % g) for g in range(1, groups + 1)]
    listing = os.path.join(folder, "list.csv")
    with open(listing, "w", encoding="utf-8") as f:
        f.write("uid,username,group\n")
        for g, name in enumerate(names, 1):
            f.writelines("C%d-%d,选手%d,%s\n" % (g, i, i, name) for i in range(1, GROUP_SIZE + 1))
    start = time.monotonic()
    subprocess.run(tool_in + ["import", listing], check=True, capture_output=True)
    print("import of %d contestants: %.1f s" % (groups * GROUP_SIZE, time.monotonic() - start))
    subprocess.run(tool_in + ["commit"], check=True, capture_output=True)
    start = time.monotonic()
    for name in names:
        subprocess.run(tool_in + ["draw", "--remaining", name], check=True, capture_output=True)
    print("draw --remaining of %d groups under the commitment: %.1f s" % (groups, time.monotonic() - start))
    subprocess.run(tool_in + ["reveal"], check=True, capture_output=True)
    os.remove(listing)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    tool, groups, keep = os.path.abspath(argv[1]), 1000, None
    options = argv[2:]
    while options:
        name, value, options = options[0], options[1], options[2:]
        if name == "--groups":
            groups = int(value)
        elif name == "--keep":
            keep = os.path.abspath(value)
    folder = keep or tempfile.mkdtemp(prefix="bench-replay-")
    try:
        if not os.path.exists(os.path.join(folder, "data.mdb")):
            os.makedirs(folder, exist_ok=True)
            make_contest(tool, folder, groups)
        log = os.path.join(folder, "log.jsonl")
        if os.path.exists(log):
            os.remove(log)
        written, written_cpu, written_mib, _ = measured([tool, "--dir", folder, "log", "--jsonl", log])
        print("chouhao-db log --jsonl: %.2f s (processor %.2f s), peak %.0f MiB, %.0f MB written"
              % (written, written_cpu, written_mib, os.path.getsize(log) / 1e6))
        replay = [sys.executable, os.path.join(SOURCE, "tools", "replay.py"), log]
        replayed, replayed_cpu, replayed_mib, line = measured(replay)
        print("replay.py: %.2f s (processor %.2f s), peak %.0f MiB: %s"
              % (replayed, replayed_cpu, replayed_mib, line.strip()))
        if not line.startswith("ok: ") or " %d draws replayed" % (groups * GROUP_SIZE) not in line:
            sys.exit("replay.py did not replay every draw")
        print("ratio: %.2f" % (replayed / written))
    finally:
        if not keep:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main(sys.argv)
