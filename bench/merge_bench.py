#!/usr/bin/env python3
"""Benchmark of `plaitor merge` against the nearest standard tools.

For each size it generates a seeded set of realistic logs (merge_bench_tool
generate: several files, each ascending in time with some disorder, bursts
of equal stamps, multi-line entries), then runs, on the same data:

  plaitor   plaitor merge --no-open --quiet -o OUT FILE...
  sort      LC_ALL=C sort -s -t'|' -k1,1 on a copy with every entry
            flattened to one line (it cannot keep multi-line entries)
  cat       cat FILE... > OUT, the floor of reading and writing the bytes
  cat+sync  the same, then `sync OUT`: the floor of writing them durably,
            as plaitor writes its output (flushed before it takes the
            place of the old one)
  literal   the merge as first written (n (n - 1) comparisons), up to
            32,767 entries; its output must equal plaitor's

and prints the median wall time of each, the ratios plaitor/sort and
plaitor/cat, and plaitor's peak resident memory next to the memory goal
(input size + 32 bytes per entry + 64 MB). plaitor, sort and cat take
turns, run after run, so that a change in the machine's load meets them
alike. Every run starts with the data in the page cache, without the
output of the run before (deleted) and after a sync, so that writing back
earlier output does not slow it. It never fails on a time; it exits 1 only
when a command fails or plaitor's output differs from the literal merge's.

With --baseline DIR, the plaitor of another build (an earlier commit) runs
too, in the same turns as the others, and its row follows this build's:
a before-and-after table taken in one session, under the same load.

Usage: python3 bench/merge_bench.py [--build DIR] [--baseline DIR]
           [--entries N,N,...] [--files F] [--seed S] [--repeat R]
           [--work DIR] [--keep]
Needs a build of the project (default: ./build) with plaitor and
app/merge_bench_tool; Python 3 with its standard library only.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

LITERAL_LIMIT = 32767


def run(command, stdout=None, env=None):
    """Runs a command; returns (wall seconds, peak RSS in KB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=stdout, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"merge_bench: {' '.join(command)} exited with {process.returncode}")
    return wall, usage.ru_maxrss


def measure(command, repeat, output=None, env=None, written=None):
    """Median wall time and largest peak RSS over `repeat` runs. `output`
    receives the command's standard output; `written` (or `output`) is
    deleted before each run, so that no run pays for cutting the last one's
    file."""
    walls, peaks = [], []
    for _ in range(repeat):
        for path in (written, output):
            if path and path != os.devnull and os.path.exists(path):
                os.remove(path)
        # Written data of earlier runs goes to the disk first, so that no
        # run is held up by another's writing back.
        os.sync()
        if output:
            with open(output, "wb") as out:
                wall, peak = run(command, stdout=out, env=env)
        else:
            wall, peak = run(command, env=env)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


def measure_in_turns(jobs, repeat):
    """Runs each job (keyword arguments of measure) once per round, for
    `repeat` rounds; returns (median wall time, largest peak RSS) per job."""
    walls = [[] for _ in jobs]
    peaks = [[] for _ in jobs]
    for _ in range(repeat):
        for k, job in enumerate(jobs):
            wall, peak = measure(repeat=1, **job)
            walls[k].append(wall)
            peaks[k].append(peak)
    return [(statistics.median(w), max(p)) for w, p in zip(walls, peaks)]


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 20), y.read(1 << 20)
            if p != q:
                return False
            if not p:
                return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--baseline", default=None,
                        help="another build folder whose plaitor runs in the same turns (before and after)")
    parser.add_argument("--entries", default="1000,32767,1000000",
                        help="comma-separated numbers of entries (default: 1000,32767,1000000)")
    parser.add_argument("--files", type=int, default=8, help="log files per set (default: 8)")
    parser.add_argument("--seed", type=int, default=1, help="generator seed (default: 1)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per command, median taken (default: 3)")
    parser.add_argument("--work", default=None, help="folder for the data (default: a new one in /tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the generated data")
    args = parser.parse_args()

    plaitor = os.path.join(args.build, "app", "plaitor")
    tool = os.path.join(args.build, "app", "merge_bench_tool")
    baseline = os.path.join(args.baseline, "app", "plaitor") if args.baseline else None
    for program in (plaitor, tool) + ((baseline,) if baseline else ()):
        if not os.access(program, os.X_OK):
            sys.exit(f"merge_bench: {program} not found; build the project first (cmake --build {args.build})")
    work = args.work or os.path.join("/tmp", f"plaitor-merge-bench-{os.getpid()}")
    os.makedirs(work, exist_ok=True)
    sort_env = dict(os.environ, LC_ALL="C")

    rows = []
    mismatch = False
    try:
        for entries in (int(e) for e in args.entries.split(",")):
            folder = os.path.join(work, str(entries))
            os.makedirs(folder, exist_ok=True)
            listing = subprocess.run([tool, "generate", "--entries", str(entries), "--files", str(args.files),
                                      "--seed", str(args.seed), "--out", folder],
                                     check=True, capture_output=True, text=True).stdout
            files = listing.split()
            flat = os.path.join(folder, "flat.txt")
            size = sum(os.path.getsize(f) for f in files)
            # The page cache holds the data for every command alike.
            measure(["cat"] + files + [flat], 1, output=os.devnull)

            out = os.path.join(folder, "plaitor.txt")
            base_out = os.path.join(folder, "baseline.txt")
            sorted_out = os.path.join(folder, "sorted.txt")
            synced = os.path.join(folder, "cat-synced.txt")
            jobs = [
                dict(command=[plaitor, "merge", "--no-open", "--quiet", "-o", out] + files, written=out),
                dict(command=["sort", "-s", "-t|", "-k1,1", "-o", sorted_out, flat], env=sort_env, written=sorted_out),
                dict(command=["cat"] + files, output=os.path.join(folder, "cat.txt")),
                dict(command=["sh", "-c", 'cat "$@" >"$0" && sync "$0"', synced] + files, written=synced),
            ]
            if baseline:
                jobs.insert(1, dict(command=[baseline, "merge", "--no-open", "--quiet", "-o", base_out] + files,
                                    written=base_out))
            timings = measure_in_turns(jobs, args.repeat)
            (p_time, p_rss), (s_time, _), (c_time, _), (cs_time, _) = timings[0], timings[-3], timings[-2], timings[-1]
            if baseline:
                b_time, b_rss = timings[1]
                same = "yes" if same_bytes(out, base_out) else "NO"
                mismatch |= same == "NO"
                rows.append((entries, size, b_time, s_time, c_time, cs_time, None, b_rss, size + 32 * entries + (64 << 20),
                             "baseline, same bytes: " + same))
            l_time = None
            identical = "-"
            if entries <= LITERAL_LIMIT:
                literal = os.path.join(folder, "literal.txt")
                l_time, _ = measure([tool, "literal", "-o", literal] + files, args.repeat, written=literal)
                identical = "yes" if same_bytes(out, literal) else "NO"
                mismatch |= identical == "NO"
            budget = size + 32 * entries + (64 << 20)
            rows.append((entries, size, p_time, s_time, c_time, cs_time, l_time, p_rss, budget,
                         identical if not baseline else "this build, = literal: " + identical))
            if not args.keep:
                shutil.rmtree(folder)
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)

    print(f"plaitor merge benchmark: {args.files} files per set, seed {args.seed}, "
          f"median of {args.repeat} runs, {os.cpu_count()} CPUs")
    header = ("entries", "input MB", "plaitor s", "sort s", "cat s", "cat+sync s", "literal s",
              "plaitor/sort", "plaitor/cat", "plaitor/(cat+sync)", "literal/plaitor", "peak RSS MB", "RSS goal MB",
              "= literal")
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for entries, size, p, s, c, cs, l, rss, budget, identical in rows:
        print(" | ".join([
            f"{entries:,}", f"{size / 1e6:.1f}", f"{p:.3f}", f"{s:.3f}", f"{c:.3f}", f"{cs:.3f}",
            f"{l:.3f}" if l is not None else "-",
            f"{p / s:.2f}", f"{p / c:.2f}", f"{p / cs:.2f}", f"{l / p:.0f}" if l is not None else "-",
            f"{rss / 1024:.0f}", f"{budget / (1 << 20):.0f}", identical]))
    print("goals: plaitor/sort <= 0.67 and plaitor/cat <= 2.5 at 1 million and 10 million entries; "
          "peak RSS within the goal; literal/plaitor >= 100 at 32,767 entries")
    if baseline:
        print(f"baseline rows: {baseline}; plaitor, baseline, sort, cat and cat+sync took turns in every round")
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
