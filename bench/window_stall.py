#!/usr/bin/env python3
"""Responsiveness of the window: how long its event loop goes without turning
while it merges a big set of logs, and while it then finds a text in the
merged rows.

For each size it generates the realistic set of bench/merge_bench.py (the
same generator, files and seed), then runs the real program with its window
on Qt's offscreen platform, `plaitor FILE...`, which merges the files as a
drop of them would. The window's stall probe (PLAITOR_STALL_LOG, see
app/qt/stall_probe.h) fires a 10 ms timer all along and records how late it
fires; once the merge has ended it runs a find of a text that is in no row
(PLAITOR_STALL_FIND: Ctrl+F, the text, Enter), so that the find walks every
row, writes its figures and closes the window.

Every run has a run directory, a home and a data folder of its own in the
work folder (a fresh settings file, Combined.txt written there), and an
xdg-open on the PATH that only records what it was asked to open: the
merge hands Combined.txt to the desktop, which must not start a viewer.

Prints, per size, the median over the runs (and the worst run) of the
longest stall in the merge and in the find, next to the goal (under 50 ms),
the merge's and the find's time and the whole run's. It never fails on a
time; it exits 1 when a run fails (exit status, timeout, no Combined.txt,
no figures, a find that did not run or found something).

Usage: python3 bench/window_stall.py [--build DIR] [--entries N,N,...]
           [--files F] [--seed S] [--repeat R] [--find TEXT]
           [--timeout SECONDS] [--platform offscreen|xvfb] [--work DIR] [--keep]
Needs a build with the Qt window (app/plaitor) and app/merge_bench_tool.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import merge_bench  # noqa: E402  (its generator)

GOAL_MS = 50.0

FIGURES = re.compile(r'^(\w+) max_ms=([0-9.]+) p99_ms=([0-9.]+) gap_ms=([0-9.]+) turns=([0-9]+) ms=([0-9.]+) '
                     r'at=("[^"]*") -> ("[^"]*") turn=([0-9]+)(.*)$', re.M)

XDG_OPEN_STUB = """#!/bin/sh
# The benchmark's stand-in for the desktop's opener: records, opens nothing.
printf '%s\\n' "$*" >> "$(dirname "$0")/opened.txt"
exit 0
"""


def data_set(tool, work, entries, files, seed):
    """The generated set for these parameters, made once and kept in the work
    folder (a list of its files beside it tells that it is complete)."""
    folder = os.path.join(work, f"data-{entries}-{files}-{seed}")
    listing = os.path.join(folder, "files.list")
    if os.path.exists(listing):
        with open(listing) as f:
            paths = f.read().split()
        if paths and all(os.path.exists(p) for p in paths):
            return paths
    shutil.rmtree(folder, ignore_errors=True)
    paths = merge_bench.generate(tool, folder, entries, files, seed)
    flat = os.path.join(folder, "flat.txt")
    if os.path.exists(flat):
        os.remove(flat)  # for sort(1) in merge_bench; not needed here
    with open(listing, "w") as f:
        f.write("\n".join(paths) + "\n")
    return paths


def stub_bin(work):
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write(XDG_OPEN_STUB)
    os.chmod(opener, 0o755)
    return folder


def one_run(args, plaitor, stubs, files, folder):
    """One run of the window; returns its figures per phase, its wall time
    and what went wrong (None: nothing)."""
    shutil.rmtree(folder, ignore_errors=True)
    run_dir, home, runtime = (os.path.join(folder, name) for name in ("run", "home", "runtime"))
    for path in (run_dir, home, runtime):
        os.makedirs(path)
    os.chmod(runtime, 0o700)
    opened = os.path.join(stubs, "opened.txt")
    if os.path.exists(opened):
        os.remove(opened)
    log = os.path.join(folder, "stall.txt")
    env = dict(os.environ,
               PLAITOR_RUN_DIR=run_dir, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime,
               PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
               PLAITOR_STALL_LOG=log, PLAITOR_STALL_FIND=args.find)
    command = [plaitor] + files
    if args.platform == "xvfb":
        env.pop("QT_QPA_PLATFORM", None)
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
    else:
        env["QT_QPA_PLATFORM"] = "offscreen"
    # Written data of earlier runs goes to the disk first.
    os.sync()
    start = time.perf_counter()
    try:
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return None, args.timeout, f"timed out after {args.timeout} s"
    wall = time.perf_counter() - start
    trouble = None
    if result.returncode != 0:
        trouble = f"exit status {result.returncode}: {result.stderr.strip()[-500:]}"
    elif not os.path.exists(os.path.join(run_dir, "Combined.txt")):
        trouble = "no Combined.txt"
    elif not os.path.exists(log):
        trouble = "no stall figures"
    if trouble:
        return None, wall, trouble
    with open(log) as f:
        text = f.read()
    figures = {}
    for m in FIGURES.finditer(text):
        figures[m.group(1)] = dict(max=float(m.group(2)), p99=float(m.group(3)), gap=float(m.group(4)),
                                   turns=int(m.group(5)), ms=float(m.group(6)),
                                   at=f"{m.group(7)} -> {m.group(8)}, firing {m.group(9)}", rest=m.group(10))
    find = figures.get("find")
    if "merge" not in figures or not find:
        return None, wall, f"figures incomplete: {text!r}"
    selected = re.search(r"started=1 selected=(-?[0-9]+)->(-?[0-9]+)", find["rest"])
    if not selected or selected.group(1) != selected.group(2):
        return None, wall, f"the find did not run over every row: {find['rest'].strip()}"
    if not os.path.exists(opened):
        figures["opened"] = "nothing handed to xdg-open"
    if not args.keep:
        os.remove(os.path.join(run_dir, "Combined.txt"))
    return figures, wall, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="a build folder with the Qt window (default: build)")
    parser.add_argument("--entries", default="1000000,10000000",
                        help="comma-separated numbers of entries (default: 1000000,10000000)")
    parser.add_argument("--files", type=int, default=8, help="log files per set (default: 8)")
    parser.add_argument("--seed", type=int, default=1, help="generator seed (default: 1)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per size, median taken (default: 3)")
    parser.add_argument("--find", default="no such text here",
                        help="the text to find, in no row of the set (default: 'no such text here')")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds a run may take (default: 1800)")
    parser.add_argument("--platform", choices=("offscreen", "xvfb"), default="offscreen",
                        help="Qt's offscreen platform (default) or an X server by xvfb-run")
    parser.add_argument("--work", default=None,
                        help="folder for the data and the runs (default: a new one in /tmp, deleted after)")
    parser.add_argument("--keep", action="store_true", help="keep the data, Combined.txt and the runs' folders")
    args = parser.parse_args()

    plaitor = os.path.join(args.build, "app", "plaitor")
    tool = os.path.join(args.build, "app", "merge_bench_tool")
    for program in (plaitor, tool):
        if not os.access(program, os.X_OK):
            sys.exit(f"window_stall: {program} not found; build it first (cmake --build {args.build} "
                     f"--target plaitor merge_bench_tool)")
    plaitor, tool = os.path.abspath(plaitor), os.path.abspath(tool)
    work = os.path.abspath(args.work or os.path.join("/tmp", f"plaitor-window-stall-{os.getpid()}"))
    os.makedirs(work, exist_ok=True)
    stubs = stub_bin(work)

    rows, failed = [], False
    try:
        for entries in (int(e) for e in args.entries.split(",")):
            files = data_set(tool, work, entries, args.files, args.seed)
            size = sum(os.path.getsize(f) for f in files)
            merge_bench.measure(["cat"] + files, 1, output=os.devnull)  # into the page cache
            runs = []
            for k in range(args.repeat):
                figures, wall, trouble = one_run(args, plaitor, stubs, files, os.path.join(work, f"run-{entries}-{k}"))
                if trouble:
                    print(f"window_stall: {entries:,} entries, run {k + 1}: {trouble}", file=sys.stderr)
                    failed = True
                    continue
                if "opened" in figures:
                    print(f"window_stall: {entries:,} entries, run {k + 1}: {figures['opened']}", file=sys.stderr)
                runs.append((figures, wall))
                print(f"window_stall: {entries:,} entries, run {k + 1}: merge {figures['merge']['max']:.1f} ms "
                      f"at {figures['merge']['at']}, find {figures['find']['max']:.1f} ms at {figures['find']['at']}, "
                      f"other {figures['other']['max'] if 'other' in figures else 0:.1f} ms, {wall:.1f} s",
                      file=sys.stderr)
            rows.append((entries, size, runs))
            if not args.keep:
                shutil.rmtree(os.path.dirname(files[0]), ignore_errors=True)
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)

    print(f"plaitor window stall benchmark: {args.files} files per set, seed {args.seed}, median of {args.repeat} "
          f"runs ({args.platform}), {os.cpu_count()} CPUs; a stall is how late a 10 ms timer fired")
    header = ["entries", "input MB", "merge stall ms", "worst", "p99", "< 50 ms", "find stall ms", "worst", "p99",
              "< 50 ms", "merge s", "find s", "run s", "runs"]
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for entries, size, runs in rows:
        if not runs:
            print(" | ".join([f"{entries:,}", f"{size / 1e6:.1f}"] + ["-"] * (len(header) - 3) + ["0"]))
            continue

        def median(phase, key):
            return statistics.median(f[phase][key] for f, _ in runs)

        def worst(phase):
            return max(f[phase]["max"] for f, _ in runs)

        m, f = median("merge", "max"), median("find", "max")
        print(" | ".join([
            f"{entries:,}", f"{size / 1e6:.1f}",
            f"{m:.1f}", f"{worst('merge'):.1f}", f"{median('merge', 'p99'):.1f}", "yes" if m < GOAL_MS else "NO",
            f"{f:.1f}", f"{worst('find'):.1f}", f"{median('find', 'p99'):.1f}", "yes" if f < GOAL_MS else "NO",
            f"{median('merge', 'ms') / 1000:.2f}", f"{median('find', 'ms') / 1000:.2f}",
            f"{statistics.median(w for _, w in runs):.2f}", str(len(runs))]))
    print(f"goal: the longest stall under {GOAL_MS:.0f} ms in the merge and in the find, at every size")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
