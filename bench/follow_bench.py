#!/usr/bin/env python3
"""How quickly `plaitor merge --follow` passes on what growing logs gain, and
what it costs while it waits.

Starts `plaitor merge -f -o - FILE...` on FILES empty logs, then as many
writer processes, each appending RATE entries a second to its log for
SECONDS seconds (ten entries every 10 ms, each stamped when it is written,
with the system's monotonic clock). It reads the program's standard output
as it comes, and for every entry takes the delay from its write to its
arrival. At the end it sends SIGTERM, and takes the processor time the
program used from its resource usage.

Prints the median and the 99th percentile of the delay against the goal
(under the settle time plus 100 ms), the entries seen against those written
(none may be lost), and the processor time as a share of one core (goal:
under 5%).

Usage: python3 bench/follow_bench.py --build DIR [--files 8] [--rate 1000]
           [--seconds 30] [--settle 1] [--work DIR]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

WRITER = r'''
import os, sys, time
path, rate, seconds, name = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
batch = max(1, rate // 100)
start = time.monotonic()
sequence = 0
with open(path, "ab", buffering=0) as log:
    while time.monotonic() - start < seconds:
        lines = []
        for _ in range(batch):
            now = time.monotonic_ns()
            wall_ns = time.time_ns()
            wall = time.strftime("%m-%d-%Y %H:%M:%S", time.localtime(wall_ns // 1000000000))
            lines.append(f"{wall}.{wall_ns % 1000000000:09d}| {name} {sequence} t={now}\r\n".encode())
            sequence += 1
        log.write(b"".join(lines))
        time.sleep(max(0.0, start + sequence / rate - time.monotonic()))
print(sequence)
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--rate", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--settle", type=float, default=1.0)
    parser.add_argument("--work", default="/tmp/plaitor-follow-bench")
    args = parser.parse_args()

    plaitor = os.path.join(args.build, "app", "plaitor")
    os.makedirs(args.work, exist_ok=True)
    logs = []
    for i in range(args.files):
        path = os.path.join(args.work, f"log{i + 1}.log")
        open(path, "wb").close()
        logs.append(path)

    follower = subprocess.Popen([plaitor, "merge", "-f", "--settle", str(args.settle), "--no-open", "-o", "-"] + logs,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    delays, seen = [], [0]

    def read():
        for line in follower.stdout:
            arrived = time.monotonic_ns()
            at = line.rfind(b" t=")
            if at < 0:
                continue
            seen[0] += 1
            delays.append((arrived - int(line[at + 3:].strip())) / 1e6)

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.5)  # the first merge (of nothing) is written
    started = time.monotonic()
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, path, str(args.rate), str(args.seconds), f"w{i + 1}"],
                                stdout=subprocess.PIPE, text=True) for i, path in enumerate(logs)]
    written = sum(int(w.communicate()[0].strip() or 0) for w in writers)
    time.sleep(args.settle + 1.0)  # the last entries are written after the settle time
    follower.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(follower.pid, 0)
    elapsed = time.monotonic() - started
    reader.join()
    follower.returncode = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime

    goal = args.settle * 1000 + 100
    median = statistics.median(delays) if delays else float("nan")
    p99 = statistics.quantiles(delays, n=100)[98] if len(delays) >= 100 else float("nan")
    print(f"plaitor merge --follow: {args.files} files, {args.rate} entries/s each for {args.seconds:g} s, "
          f"settle {args.settle:g} s")
    print(f"entries written {written:,}, seen {seen[0]:,}" + ("" if seen[0] == written else "  LOST OR EXTRA"))
    print(f"delay median {median:.1f} ms, p99 {p99:.1f} ms (goal p99 < {goal:.0f} ms: "
          f"{'yes' if p99 < goal else 'NO'})")
    print(f"processor time {cpu:.2f} s in {elapsed:.1f} s = {100 * cpu / elapsed:.1f}% of one core "
          f"(goal < 5%: {'yes' if cpu / elapsed < 0.05 else 'NO'})")
    print(f"exit status {follower.returncode}; {follower.stderr.read().decode().strip().splitlines()[-1:]}")
    return 0 if seen[0] == written and follower.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
