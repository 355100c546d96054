#!/usr/bin/env python3
"""Measures what `plaitor queue` does to message files under hard conditions.

  queue_measure.py kill PLAITOR [--kills N] [--seed S]
      Kills `plaitor queue pop` (SIGKILL) at a random moment N times over, on
      a queue of numbered entries, and after each kill compares the queue
      with the one before: it must be the same, or the same without its top
      entry. Counts entries lost (missing other than the top one, or the
      file gone) and duplicated.
  queue_measure.py full PLAITOR --dir DIR
      In DIR (a small file system, e.g. a tmpfs of 64 KiB) writes entries
      until `queue write` fails, then pops once more than fits: every write
      that exits 0 must be in the queue, every one that fails (exit 1) must
      have left no trace, and the file must hold whole entries only.
  queue_measure.py cross PLAITOR --temp DIR [--pops N]
      Pops N entries with the temporary directory (QIRO) in DIR, on another
      file system than the queue: every pop must print the next entry.

Each prints one line of name=value figures and exits 1 when a figure that
must be 0 is not. Not a test: the figures go to the closing note.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HEADER = re.compile(rb"^--- Entry by QMB Default on [^\r]*\r\n", re.M)


def entries(path):
    """The messages of a queue file, in order (None when it is missing)."""
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        return None
    parts = HEADER.split(data)
    return [p.decode("latin-1") for p in parts[1:]]


def environment(work, temp=None):
    env = dict(os.environ)
    env["PLAITOR_RUN_DIR"] = os.path.join(work, "run")
    env["PLAITOR_DRIVE_C"] = os.path.join(work, "c")
    env["QIRO"] = temp or os.path.join(work, "swap")
    env.pop("TEMP", None)
    env.pop("TMP", None)
    for d in (env["PLAITOR_RUN_DIR"], env["PLAITOR_DRIVE_C"], env["QIRO"]):
        os.makedirs(d, exist_ok=True)
    return env


def run(plaitor, env, *args, stdin=None):
    return subprocess.run([plaitor, "queue", *args], env=env, capture_output=True, input=stdin)


def kill(args):
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp()
    try:
        env = environment(work)
        queue = os.path.join(env["PLAITOR_RUN_DIR"], "queue.txt")
        # The time a pop takes, to spread the kills over it.
        for i in range(50):
            run(args.plaitor, env, "write", queue, f"message {i}")
        start = time.monotonic()
        for _ in range(10):
            run(args.plaitor, env, "pop", queue)
        span = (time.monotonic() - start) / 10
        lost = duplicated = changed_otherwise = killed_before_end = 0
        number = 1000
        for k in range(args.kills):
            before = entries(queue) or []
            while len(before) < 20:
                run(args.plaitor, env, "write", queue, f"message {number}")
                number += 1
                before = entries(queue)
            process = subprocess.Popen([args.plaitor, "queue", "pop", queue], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span * 1.2))
            process.send_signal(signal.SIGKILL)
            code = process.wait()
            killed_before_end += code == -signal.SIGKILL
            after = entries(queue)
            if after is None:
                lost += len(before)
                continue
            if after == before or after == before[1:]:
                continue
            for entry in set(before[1:]):
                have = after.count(entry)
                lost += have == 0
                duplicated += have > 1
            changed_otherwise += 1
        leftovers = len([n for n in os.listdir(env["PLAITOR_RUN_DIR"]) if n.endswith(".new")])
        print(f"kills={args.kills} killed_before_end={killed_before_end} pop_seconds={span:.4f} "
              f"lost={lost} duplicated={duplicated} changed_otherwise={changed_otherwise} "
              f"new_files_left={leftovers}")
        return 1 if lost or duplicated or changed_otherwise else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def full(args):
    work = tempfile.mkdtemp()
    try:
        env = environment(work)
        queue = os.path.join(args.dir, "queue.txt")
        written, failed, messages = [], 0, 0
        reasons = set()
        for i in range(100000):
            text = f"message {i} " + "x" * 200
            result = run(args.plaitor, env, "write", queue, text)
            if result.returncode == 0:
                written.append(text + "\r\n")
                continue
            failed += 1
            reasons.add(result.stderr.decode().strip())
            if failed >= 3:
                break
        have = entries(queue) or []
        torn = sum(1 for e in have if e not in written)
        missing = sum(1 for e in written if e not in have)
        # A pop on the full disk: it needs room for the copy.
        pop = run(args.plaitor, env, "pop", queue)
        after = entries(queue) or []
        pop_ok = (pop.returncode == 0 and after == have[1:]) or (pop.returncode == 1 and after == have)
        print(f"writes_ok={len(written)} writes_failed={failed} entries_in_file={len(have)} torn={torn} "
              f"missing={missing} pop_exit={pop.returncode} pop_left_queue_sound={int(pop_ok)}")
        for reason in sorted(reasons):
            print("  " + reason)
        if pop.returncode:
            print("  " + pop.stderr.decode().strip())
        return 1 if torn or missing or not pop_ok else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cross(args):
    work = tempfile.mkdtemp()
    temp = tempfile.mkdtemp(dir=args.temp)
    try:
        env = environment(work, temp)
        queue = os.path.join(env["PLAITOR_RUN_DIR"], "queue.txt")
        other = os.stat(temp).st_dev != os.stat(env["PLAITOR_RUN_DIR"]).st_dev
        for i in range(args.pops):
            run(args.plaitor, env, "write", queue, f"message {i}")
        wrong = 0
        for i in range(args.pops):
            result = run(args.plaitor, env, "pop", queue)
            wrong += result.returncode != 0 or result.stdout.decode() != f"message {i}\n"
        left = entries(queue)
        print(f"pops={args.pops} temp_on_other_file_system={int(other)} wrong_pops={wrong} "
              f"entries_left={len(left or [])} temp_files={len(os.listdir(temp))}")
        return 1 if wrong or left or not other else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    k = sub.add_parser("kill")
    k.add_argument("plaitor")
    k.add_argument("--kills", type=int, default=300)
    k.add_argument("--seed", type=int, default=1)
    f = sub.add_parser("full")
    f.add_argument("plaitor")
    f.add_argument("--dir", required=True)
    c = sub.add_parser("cross")
    c.add_argument("plaitor")
    c.add_argument("--temp", required=True)
    c.add_argument("--pops", type=int, default=100)
    args = parser.parse_args()
    return {"kill": kill, "full": full, "cross": cross}[args.mode](args)


if __name__ == "__main__":
    sys.exit(main())
