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

The ratio that judges plaitor's speed is plaitor/(cat+sync): plaitor
flushes its output to the disk before the new file takes the old one's
place (a file is replaced only by a complete, flushed one), which `cat`
alone never waits for.

With --cpus N, the benchmark and every command it runs (the stall probe
too) are kept to N processors, as `taskset` does: --cpus 1 measures a
machine with no second processor free.

With --baseline DIR, the plaitor of another build (an earlier commit) runs
too, in the same turns as the others, and its row follows this build's:
a before-and-after table taken in one session, under the same load.

With --time-order, `plaitor merge --order time --tz +00:00` of each set
runs too, in the same turns, and its row follows the exact order's: its
time, its peak RSS against the same goal and time/exact (goal: at most
1.3). Its output must have as many bytes as the exact order's and the
same lines, sorted (each entry's first line holds its one stamp); a
difference is reported, not fatal.

With --probe, each set is also dropped on the window's logic by
app/stall_probe (the in-memory controls, the real files and clock) and the
longest time the window went without running its message loop is printed
in a last column.

Shapes (--shapes all, or a comma-separated list): one table over sets of
other shapes (merge_bench_tool generate --shape): all keys equal, strictly
descending, a 200-byte shared prefix with and without one odd key, 16 keys
in random order, 10-byte entries, 100 KiB and 250 KiB entries, and the
realistic logs in 1 file and in 100 files. For each: plaitor, sort and cat
in turns, the ratios, peak RSS against the goal and the longest stall from
the probe. --shape-entries sets the size of the small-entry sets,
--big-mb that of the big-entry ones.

Compressed (--compressed): the realistic set of --compressed-entries
entries, each file gzipped (gzip -k), `plaitor merge` of the .gz files
against `zcat FILES > /dev/null` in turns. Its output is compared with the
merge of the plain files and the result printed; a wrong output or a
failed merge there is reported, not fatal.

lnav (--lnav, when lnav is on the PATH; never required): the realistic set
of 1,000,000 entries (or of the first size of --entries) copied with ISO
8601 stamps (every line that begins "mm-dd-yyyy hh:mm:ss.frac|" begins
"yyyy-mm-ddThh:mm:ss.frac|", the rest of the line and its CR LF kept),
then `plaitor merge --order time` of the copy against lnav's headless
merge of it (`lnav -n FILES > OUT`: every line of its log view, in a new
home folder each run) in turns. It prints both times, the peak RSS, the
exit statuses, whether each output has as many lines as the input, and
lnav/plaitor (goal: at least 20). A failure there is reported, not fatal.

With --shapes, --compressed or --lnav, the table of sizes runs only when
--entries is given.

Usage: python3 bench/merge_bench.py [--build DIR] [--baseline DIR]
           [--entries N,N,...] [--files F] [--seed S] [--repeat R]
           [--time-order] [--probe] [--shapes all|NAME,...]
           [--shape-entries N] [--big-mb M] [--compressed]
           [--compressed-entries N] [--lnav] [--cpus N] [--work DIR]
           [--keep]
Needs a build of the project (default: ./build) with plaitor,
app/merge_bench_tool and (for --probe and --shapes) app/stall_probe;
Python 3 with its standard library only; lnav for its row.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

LITERAL_LIMIT = 32767


# Exit statuses of commands run with check=False, by command.
statuses = {}


def cpus():
    """The processors the commands may run on, for the tables' titles."""
    count = len(os.sched_getaffinity(0))
    return f"{count} CPU" if count == 1 else f"{count} CPUs"


def run(command, stdout=None, env=None, check=True):
    """Runs a command; returns (wall seconds, peak RSS in KB). A command
    that fails ends the benchmark, unless check is False: then its status
    is kept in `statuses`."""
    # A child started by vfork takes over, at its exec, the peak RSS of this
    # process's memory as the start of its own: the peak is brought down to
    # what this process holds now, so that no earlier work of the benchmark
    # (a check of a big output) shows in the command's figure.
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        pass
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=stdout, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0 and check:
        sys.exit(f"merge_bench: {' '.join(command)} exited with {process.returncode}")
    if not check:
        statuses[tuple(command)] = max(statuses.get(tuple(command), 0), process.returncode)
    return wall, usage.ru_maxrss


def measure(command, repeat, output=None, env=None, written=None, check=True, fresh=None):
    """Median wall time and largest peak RSS over `repeat` runs. `output`
    receives the command's standard output; `written` (or `output`) is
    deleted before each run, so that no run pays for cutting the last one's
    file. `fresh` is a folder made anew, empty, before each run (the home
    of a program that keeps settings or state there)."""
    walls, peaks = [], []
    for _ in range(repeat):
        for path in (written, output):
            if path and path != os.devnull and os.path.exists(path):
                os.remove(path)
        if fresh:
            shutil.rmtree(fresh, ignore_errors=True)
            os.makedirs(fresh)
        # Written data of earlier runs goes to the disk first, so that no
        # run is held up by another's writing back.
        os.sync()
        if output:
            with open(output, "wb") as out:
                wall, peak = run(command, stdout=out, env=env, check=check)
        else:
            wall, peak = run(command, env=env, check=check)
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


def same_lines(a, b):
    """Whether the two files have the same size and hold the same lines the
    same number of times, in any order: "yes", or "NO" and what differs.
    The lines are sorted by sort(1), byte for byte, each with its CR; this
    process stays small, so that its memory shows in no command's peak."""
    if os.path.getsize(a) != os.path.getsize(b):
        return f"NO (size {os.path.getsize(b):,} bytes, not {os.path.getsize(a):,})"
    env = dict(os.environ, LC_ALL="C")
    ordered = [path + ".lines" for path in (a, b)]
    try:
        for path, into in zip((a, b), ordered):
            subprocess.run(["sort", "-o", into, path], env=env, check=True)
        return "yes" if same_bytes(*ordered) else "NO (lines)"
    finally:
        for into in ordered:
            if os.path.exists(into):
                os.remove(into)


# This system's stamp at the start of a line, "mm-dd-yyyy hh:mm:ss.frac|"
# (a whole second is written without its fraction: "hh:mm:ss|"): the date is
# moved into ISO 8601 order and joined to the time by a "T"; the time, the
# fraction and the rest of the line stay as they are (the line keeps its
# length).
OWN_STAMP = re.compile(rb"^([0-9]{2}-[0-9]{2})-([0-9]{4}) (?=[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)?\|)", re.M)


def iso_copy(source, target, chunk=1 << 20):
    """Writes `source` to `target` with every line that begins with this
    system's stamp beginning with the same time in ISO 8601
    ("yyyy-mm-ddThh:mm:ss.frac|"); everything else, line ends included, is
    copied as it is. Reads `chunk` bytes at a time, cut at a line's end.
    Returns the number of lines rewritten."""
    count = 0
    carry = b""
    with open(source, "rb") as src, open(target, "wb") as out:
        while True:
            block = src.read(chunk)
            data = carry + block
            if block:
                end = data.rfind(b"\n") + 1
                data, carry = data[:end], data[end:]
            if data:
                data, n = OWN_STAMP.subn(rb"\2-\1T", data)
                count += n
                out.write(data)
            if not block:
                return count


SHAPES = ["realistic", "equal", "descending", "prefix", "prefix-odd", "keys16", "tiny", "big100k", "big250k",
          "1-file", "100-files"]
BIG_ENTRY = {"big100k": 100 * 1024, "big250k": 250 * 1024}


def memory_goal(size, entries):
    return size + 32 * entries + (64 << 20)


def generate(tool, folder, entries, files, seed, shape=None):
    os.makedirs(folder, exist_ok=True)
    command = [tool, "generate", "--entries", str(entries), "--files", str(files), "--seed", str(seed), "--out", folder]
    if shape:
        command += ["--shape", shape]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()


def probe(program, folder, files):
    """Drops the files on the window's logic (stall_probe); returns (longest
    stall in ms, where), or None when the probe is missing or failed."""
    if not program or not os.access(program, os.X_OK):
        return None
    result = subprocess.run([program, "--out", folder] + files, capture_output=True, text=True)
    found = re.search(r"^longest stall: ([0-9.]+) ms \((.*)\)$", result.stdout, re.M)
    if result.returncode != 0 or not found:
        print(f"merge_bench: {program} exited with {result.returncode}:\n{result.stdout}{result.stderr}",
              file=sys.stderr)
        return None
    shutil.rmtree(folder, ignore_errors=True)
    return float(found.group(1)), found.group(2)


def stall_text(stall):
    return f"{stall[0]:.1f} ({stall[1]})" if stall else "-"


def sizes_table(args, plaitor, tool, baseline, prober, work, sort_env):
    """The table of realistic sets by number of entries (the first table)."""
    rows = []
    mismatch = False
    for entries in (int(e) for e in args.entries.split(",")):
        folder = os.path.join(work, str(entries))
        files = generate(tool, folder, entries, args.files, args.seed)
        flat = os.path.join(folder, "flat.txt")
        size = sum(os.path.getsize(f) for f in files)
        # The page cache holds the data for every command alike.
        measure(["cat"] + files + [flat], 1, output=os.devnull)

        out = os.path.join(folder, "plaitor.txt")
        base_out = os.path.join(folder, "baseline.txt")
        timed_out = os.path.join(folder, "time-order.txt")
        sorted_out = os.path.join(folder, "sorted.txt")
        synced = os.path.join(folder, "cat-synced.txt")
        jobs = [
            dict(command=[plaitor, "merge", "--no-open", "--quiet", "-o", out] + files, written=out),
            dict(command=["sort", "-s", "-t|", "-k1,1", "-o", sorted_out, flat], env=sort_env, written=sorted_out),
            dict(command=["cat"] + files, output=os.path.join(folder, "cat.txt")),
            dict(command=["sh", "-c", 'cat "$@" >"$0" && sync "$0"', synced] + files, written=synced),
        ]
        if args.time_order:
            jobs.insert(1, dict(command=[plaitor, "merge", "--order", "time", "--tz", "+00:00", "--no-open", "--quiet",
                                         "-o", timed_out] + files, written=timed_out))
        if baseline:
            jobs.insert(1, dict(command=[baseline, "merge", "--no-open", "--quiet", "-o", base_out] + files,
                                written=base_out))
        timings = measure_in_turns(jobs, args.repeat)
        (p_time, p_rss), (s_time, _), (c_time, _), (cs_time, _) = timings[0], timings[-3], timings[-2], timings[-1]
        budget = memory_goal(size, entries)
        if baseline:
            b_time, b_rss = timings[1]
            same = "yes" if same_bytes(out, base_out) else "NO"
            mismatch |= same == "NO"
            b_stall = probe(args.baseline_probe, os.path.join(folder, "probe"), files) if args.probe else None
            rows.append((entries, size, b_time, s_time, c_time, cs_time, None, b_rss, budget,
                         "baseline, same bytes: " + same, b_stall, None))
        l_time = None
        identical = "-"
        if entries <= LITERAL_LIMIT:
            literal = os.path.join(folder, "literal.txt")
            l_time, _ = measure([tool, "literal", "-o", literal] + files, args.repeat, written=literal)
            identical = "yes" if same_bytes(out, literal) else "NO"
            mismatch |= identical == "NO"
        stall = probe(prober, os.path.join(folder, "probe"), files) if args.probe else None
        label = identical
        if args.time_order:
            label = "exact order, = literal: " + identical
        if baseline:
            label = "this build, " + (label if args.time_order else "= literal: " + identical)
        rows.append((entries, size, p_time, s_time, c_time, cs_time, l_time, p_rss, budget, label, stall, None))
        if args.time_order:
            # The same entries in another order: as many bytes, the same
            # lines (each entry's first line holds its one stamp, so the
            # lines move with their entries). Reported, not fatal.
            t_time, t_rss = timings[-4]
            rows.append((entries, size, t_time, s_time, c_time, cs_time, None, t_rss, budget,
                         "time order, same size and lines as exact: " + same_lines(out, timed_out), None,
                         t_time / p_time))
        if not args.keep:
            shutil.rmtree(folder)

    print(f"plaitor merge benchmark: {args.files} files per set, seed {args.seed}, "
          f"median of {args.repeat} runs, {cpus()}")
    header = ["entries", "input MB", "plaitor s", "sort s", "cat s", "cat+sync s", "literal s",
              "plaitor/sort", "plaitor/cat", "plaitor/(cat+sync)", "literal/plaitor", "peak RSS MB", "RSS goal MB",
              "= literal"]
    if args.probe:
        header.append("longest stall ms")
    if args.time_order:
        header.append("time/exact")
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for entries, size, p, s, c, cs, l, rss, budget, identical, stall, timed in rows:
        cells = [
            f"{entries:,}", f"{size / 1e6:.1f}", f"{p:.3f}", f"{s:.3f}", f"{c:.3f}", f"{cs:.3f}",
            f"{l:.3f}" if l is not None else "-",
            f"{p / s:.2f}", f"{p / c:.2f}", f"{p / cs:.2f}", f"{l / p:.0f}" if l is not None else "-",
            f"{rss / 1024:.0f}", f"{budget / (1 << 20):.0f}", identical]
        if args.probe:
            cells.append(stall_text(stall))
        if args.time_order:
            cells.append(f"{timed:.2f} (goal <= 1.3)" if timed is not None else "-")
        print(" | ".join(cells))
    print("goals: plaitor/sort <= 0.67 and plaitor/(cat+sync) <= 2.0 with two CPUs, <= 2.5 with one (--cpus 1), "
          "at 1 million and 10 million entries; "
          "peak RSS within the goal; literal/plaitor >= 100 at 32,767 entries"
          + ("; time/exact <= 1.3" if args.time_order else ""))
    if args.time_order:
        print("time order rows: plaitor merge --order time --tz +00:00, in the same turns as the exact order")
    if baseline:
        print(f"baseline rows: {baseline}; plaitor, baseline, {'time order, ' if args.time_order else ''}"
              "sort, cat and cat+sync took turns in every round")
    return mismatch


def shapes_table(args, plaitor, tool, baseline, prober, work, sort_env):
    """One row per shape: plaitor, sort and cat in turns, peak RSS against
    the goal, the longest stall."""
    names = SHAPES if args.shapes == "all" else args.shapes.split(",")
    for name in names:
        if name not in SHAPES:
            sys.exit(f"merge_bench: unknown shape {name}; the shapes: {', '.join(SHAPES)}")
    rows = []
    mismatch = False
    for name in names:
        folder = os.path.join(work, "shape-" + name)
        files_per_set, shape = args.files, name
        if name in ("1-file", "100-files"):
            files_per_set, shape = int(name.split("-")[0]), "realistic"
        if name in BIG_ENTRY:
            entries = max(1, args.big_mb * (1 << 20) // BIG_ENTRY[name])
        else:
            entries = args.shape_entries
        files = generate(tool, folder, entries, files_per_set, args.seed, shape)
        flat = os.path.join(folder, "flat.txt")
        size = sum(os.path.getsize(f) for f in files)
        measure(["cat"] + files + [flat], 1, output=os.devnull)
        out = os.path.join(folder, "plaitor.txt")
        base_out = os.path.join(folder, "baseline.txt")
        sorted_out = os.path.join(folder, "sorted.txt")
        jobs = [
            dict(command=[plaitor, "merge", "--no-open", "--quiet", "-o", out] + files, written=out),
            dict(command=["sort", "-s", "-t|", "-k1,1", "-o", sorted_out, flat], env=sort_env, written=sorted_out),
            dict(command=["cat"] + files, output=os.path.join(folder, "cat.txt")),
        ]
        if baseline:
            jobs.insert(1, dict(command=[baseline, "merge", "--no-open", "--quiet", "-o", base_out] + files,
                                written=base_out))
        timings = measure_in_turns(jobs, args.repeat)
        (p_time, p_rss), (s_time, _), (c_time, _) = timings[0], timings[-2], timings[-1]
        goal = memory_goal(size, entries)
        if baseline:
            b_time, b_rss = timings[1]
            same = "yes" if same_bytes(out, base_out) else "NO"
            mismatch |= same == "NO"
            rows.append((name + " (baseline)", entries, size, b_time, s_time, c_time, b_rss, goal,
                         probe(args.baseline_probe, os.path.join(folder, "probe"), files), same))
        rows.append((name, entries, size, p_time, s_time, c_time, p_rss, goal,
                     probe(prober, os.path.join(folder, "probe"), files), "-"))
        if not args.keep:
            shutil.rmtree(folder)

    print(f"plaitor merge benchmark, shapes: {args.files} files per set unless named, seed {args.seed}, "
          f"median of {args.repeat} runs, {cpus()}")
    header = ["shape", "entries", "input MB", "plaitor s", "sort s", "cat s", "plaitor/sort", "plaitor/cat",
              "peak RSS MB", "RSS goal MB", "within goal", "longest stall ms"]
    if baseline:
        header.append("same bytes as this build")
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    times = {}
    for name, entries, size, p, s, c, rss, goal, stall, same in rows:
        times[name] = p
        cells = [name, f"{entries:,}", f"{size / 1e6:.1f}", f"{p:.3f}", f"{s:.3f}", f"{c:.3f}", f"{p / s:.2f}",
                 f"{p / c:.2f}", f"{rss / 1024:.0f}", f"{goal / (1 << 20):.0f}",
                 "yes" if rss * 1024 <= goal else "NO", stall_text(stall)]
        if baseline:
            cells.append(same)
        print(" | ".join(cells))
    for suffix in ("", " (baseline)"):
        if "prefix" + suffix in times and "prefix-odd" + suffix in times:
            print(f"prefix-odd/prefix{suffix}: {times['prefix-odd' + suffix] / times['prefix' + suffix]:.2f}")
    print("goals: every shape within the RSS goal, longest stall <= 50 ms, plaitor/sort <= 0.67; "
          "prefix-odd/prefix <= 1.5")
    if baseline:
        print(f"baseline rows: {baseline}; plaitor, baseline, sort and cat took turns in every round")
    return mismatch


def compressed_row(args, plaitor, tool, baseline, work):
    """The realistic set gzipped: plaitor merge of the .gz files against zcat
    in turns. A failed merge or a wrong output is reported, not fatal."""
    folder = os.path.join(work, "compressed")
    entries = args.compressed_entries
    plain = generate(tool, folder, entries, args.files, args.seed)
    size = sum(os.path.getsize(f) for f in plain)
    subprocess.run(["gzip", "-k", "-f"] + plain, check=True)
    packed = [f + ".gz" for f in plain]
    packed_size = sum(os.path.getsize(f) for f in packed)
    expected = os.path.join(folder, "expected.txt")
    run([plaitor, "merge", "--no-open", "--quiet", "-o", expected] + plain)
    measure(["cat"] + packed, 1, output=os.devnull)
    out = os.path.join(folder, "plaitor.txt")
    base_out = os.path.join(folder, "baseline.txt")
    mine = [plaitor, "merge", "--no-open", "--quiet", "-o", out] + packed
    theirs = [baseline, "merge", "--no-open", "--quiet", "-o", base_out] + packed if baseline else None
    jobs = [dict(command=mine, written=out, check=False),
            dict(command=["sh", "-c", 'zcat "$@" >/dev/null', "zcat"] + packed)]
    if baseline:
        jobs.insert(1, dict(command=theirs, written=base_out, check=False))
    timings = measure_in_turns(jobs, args.repeat)
    z_time = timings[-1][0]
    rows = [("plaitor", mine, out, timings[0])]
    if baseline:
        rows.append(("baseline", theirs, base_out, timings[1]))
    goal = memory_goal(size, entries)

    print(f"plaitor merge benchmark, compressed: {args.files} gzipped files, {entries:,} entries, seed {args.seed}, "
          f"median of {args.repeat} runs, {cpus()}")
    header = ["build", "entries", "input MB (gzip)", "decoded MB", "plaitor s", "zcat s", "plaitor/zcat",
              "peak RSS MB", "RSS goal MB", "exit status", "= merge of the plain files"]
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for label, command, written, (p_time, p_rss) in rows:
        same = "yes" if os.path.exists(written) and same_bytes(written, expected) else "NO"
        print(" | ".join([label, f"{entries:,}", f"{packed_size / 1e6:.1f}", f"{size / 1e6:.1f}", f"{p_time:.3f}",
                          f"{z_time:.3f}", f"{p_time / z_time:.2f}", f"{p_rss / 1024:.0f}",
                          f"{goal / (1 << 20):.0f}", str(statuses.get(tuple(command), 0)), same]))
    print("goal: plaitor/zcat <= 1.0, peak RSS within the goal (decoded input + 32 bytes per entry + 64 MB)")
    if not args.keep:
        shutil.rmtree(folder)


def count_lines(path):
    """Lines in the file: its LFs, and one more when the last line has
    none."""
    count, last = 0, b"\n"
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return count + (last != b"\n")
            count += block.count(b"\n")
            last = block[-1:]


def lnav_row(args, plaitor, tool, work):
    """The realistic set with ISO 8601 stamps: lnav's headless merge (every
    line of its log view to standard output) against plaitor merge --order
    time, in turns. lnav is never required; a failed run or an output short
    of lines is reported, not fatal."""
    lnav = shutil.which("lnav")
    if not lnav:
        print("lnav: not installed, row skipped")
        return
    sizes = [int(e) for e in args.entries.split(",")] if args.entries else []
    entries = 1000000 if 1000000 in sizes or not sizes else sizes[0]
    folder = os.path.join(work, "lnav")
    plain = generate(tool, os.path.join(folder, "plain"), entries, args.files, args.seed)
    os.makedirs(os.path.join(folder, "iso"), exist_ok=True)
    files, rewritten = [], 0
    for source in plain:
        files.append(os.path.join(folder, "iso", os.path.basename(source)))
        rewritten += iso_copy(source, files[-1])
    shutil.rmtree(os.path.join(folder, "plain"))
    size = sum(os.path.getsize(f) for f in files)
    lines = sum(count_lines(f) for f in files)
    version = subprocess.run([lnav, "-V"], capture_output=True, text=True).stdout.strip() or lnav
    measure(["cat"] + files, 1, output=os.devnull)

    out = os.path.join(folder, "plaitor.txt")
    lnav_out = os.path.join(folder, "lnav.txt")
    # A new home for every run of lnav: no settings, formats or session of
    # an earlier run (its own or the user's).
    home = os.path.join(folder, "lnav-home")
    lnav_env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), TMPDIR=home)
    mine = [plaitor, "merge", "--order", "time", "--tz", "+00:00", "--no-open", "--quiet", "-o", out] + files
    theirs = [lnav, "-n"] + files
    jobs = [dict(command=mine, written=out, check=False),
            dict(command=theirs, output=lnav_out, env=lnav_env, fresh=home, check=False)]
    (p_time, p_rss), (l_time, l_rss) = measure_in_turns(jobs, args.repeat)

    print(f"plaitor merge benchmark, lnav: {args.files} files, {entries:,} entries with ISO 8601 stamps "
          f"({rewritten:,} lines rewritten), seed {args.seed}, median of {args.repeat} runs, {cpus()}")
    header = ["program", "entries", "input MB", "input lines", "time s", "peak RSS MB", "exit status",
              "lines out", "lines = input"]
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for label, command, written, wall, rss in (("plaitor merge --order time", mine, out, p_time, p_rss),
                                                (version + " -n", theirs, lnav_out, l_time, l_rss)):
        produced = count_lines(written) if os.path.exists(written) else 0
        print(" | ".join([label, f"{entries:,}", f"{size / 1e6:.1f}", f"{lines:,}", f"{wall:.3f}",
                          f"{rss / 1024:.0f}", str(statuses.get(tuple(command), 0)), f"{produced:,}",
                          "yes" if produced == lines else "NO"]))
    print(f"lnav/plaitor: {l_time / p_time:.1f} (goal: at least 20)")
    if rewritten != entries:
        print(f"lnav: {rewritten:,} lines rewritten to ISO 8601 stamps, not one per entry ({entries:,})")
    if not args.keep:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--baseline", default=None,
                        help="another build folder whose plaitor runs in the same turns (before and after)")
    parser.add_argument("--entries", default=None,
                        help="comma-separated numbers of entries (default: 1000,32767,1000000)")
    parser.add_argument("--files", type=int, default=8, help="log files per set (default: 8)")
    parser.add_argument("--seed", type=int, default=1, help="generator seed (default: 1)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per command, median taken (default: 3)")
    parser.add_argument("--probe", action="store_true",
                        help="also run the stall probe on each set of the table of sizes")
    parser.add_argument("--shapes", default=None,
                        help="'all' or comma-separated shapes for the table of shapes: " + ", ".join(SHAPES))
    parser.add_argument("--shape-entries", type=int, default=1000000,
                        help="entries per set of a small-entry shape (default: 1000000)")
    parser.add_argument("--big-mb", type=int, default=256,
                        help="MiB per set of a big-entry shape (default: 256)")
    parser.add_argument("--compressed", action="store_true",
                        help="the compressed row: the realistic set gzipped, plaitor against zcat")
    parser.add_argument("--compressed-entries", type=int, default=1000000,
                        help="entries of the compressed set (default: 1000000)")
    parser.add_argument("--time-order", action="store_true",
                        help="in the table of sizes, also plaitor merge --order time, against the exact order")
    parser.add_argument("--lnav", action="store_true",
                        help="the lnav row: plaitor merge --order time against lnav's headless merge, "
                             "ISO 8601 stamps (when lnav is installed)")
    parser.add_argument("--cpus", type=int, default=None,
                        help="keep the benchmark and every command it runs to the first CPUS processors it may "
                             "run on (as taskset -c does; default: all of them)")
    parser.add_argument("--work", default=None, help="folder for the data (default: a new one in /tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the generated data")
    args = parser.parse_args()
    if args.cpus is not None:
        allowed = sorted(os.sched_getaffinity(0))
        if not 1 <= args.cpus <= len(allowed):
            sys.exit(f"merge_bench: --cpus takes 1 to {len(allowed)} here")
        # Inherited by every command started from here on.
        os.sched_setaffinity(0, allowed[:args.cpus])
    if args.entries is None and not args.shapes and not args.compressed and not args.lnav:
        args.entries = "1000,32767,1000000"

    plaitor = os.path.join(args.build, "app", "plaitor")
    tool = os.path.join(args.build, "app", "merge_bench_tool")
    prober = os.path.join(args.build, "app", "stall_probe")
    baseline = os.path.join(args.baseline, "app", "plaitor") if args.baseline else None
    # The baseline's own probe, when its build has one.
    args.baseline_probe = os.path.join(args.baseline, "app", "stall_probe") if args.baseline else None
    needed = [plaitor, tool] + ([baseline] if baseline else []) + ([prober] if args.probe or args.shapes else [])
    for program in needed:
        if not os.access(program, os.X_OK):
            sys.exit(f"merge_bench: {program} not found; build the project first (cmake --build {args.build})")
    work = args.work or os.path.join("/tmp", f"plaitor-merge-bench-{os.getpid()}")
    os.makedirs(work, exist_ok=True)
    sort_env = dict(os.environ, LC_ALL="C")

    mismatch = False
    try:
        if args.entries:
            mismatch |= sizes_table(args, plaitor, tool, baseline, prober, work, sort_env)
        if args.shapes:
            if args.entries:
                print()
            mismatch |= shapes_table(args, plaitor, tool, baseline, prober, work, sort_env)
        if args.compressed:
            if args.entries or args.shapes:
                print()
            compressed_row(args, plaitor, tool, baseline, work)
        if args.lnav:
            if args.entries or args.shapes or args.compressed:
                print()
            lnav_row(args, plaitor, tool, work)
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
