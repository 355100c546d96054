#!/usr/bin/env python3
"""Checks the benchmark's generator shapes, the stall probe and the
benchmark's own helpers on small sets.

Usage: merge_bench_tool_test.py MERGE_BENCH_TOOL STALL_PROBE PLAITOR

Each shape is generated small and read back by the reading rules (a line
that holds a "|" and no "|  " starts an entry; the key is the text in front
of the first "|"), then checked for what makes it that shape. The stall
probe drops a small realistic set on the window's logic and must write the
bytes `plaitor merge` writes. The ISO 8601 copy the lnav row merges must
move the date of every stamp at a line's start and nothing else, and merge
in time order as the original does; the check of the time order's output
(same size, same lines) must tell a difference. Standard library only;
exits 1 on a failure.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import merge_bench  # noqa: E402  (the benchmark's helpers, next to this file)

TOOL, PROBE, PLAITOR = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def generate(folder, shape, entries, files=3, seed=7):
    os.makedirs(folder, exist_ok=True)
    command = [TOOL, "generate", "--entries", str(entries), "--files", str(files), "--seed", str(seed),
               "--out", folder]
    if shape:
        command += ["--shape", shape]
    listing = subprocess.run(command, check=True, capture_output=True).stdout.decode()
    return listing.split()


def entries_of(path):
    """The entries of a file as (key, text with line ends) in file order."""
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n"), f"{path}: ends with CR LF")
    lines = data.split(b"\r\n")[:-1]
    check(all(b"\n" not in line and b"\r" not in line for line in lines), f"{path}: every line ends with CR LF")
    entries = []
    for line in lines:
        if b"|" in line and b"|  " not in line:
            entries.append([line.split(b"|", 1)[0], line + b"\r\n"])
        elif entries:
            entries[-1][1] += line + b"\r\n"
    return entries


def read_set(files):
    return [entries_of(f) for f in files]


def keys_of(per_file):
    return [key for entries in per_file for key, _ in entries]


def common_checks(shape, folder, files, entries, nfiles):
    per_file = read_set(files)
    check(len(files) == nfiles, f"{shape}: {nfiles} files")
    counts = [len(e) for e in per_file]
    check(sum(counts) == entries, f"{shape}: {entries} entries in all, got {sum(counts)}")
    check(max(counts) - min(counts) <= 1, f"{shape}: entries spread evenly over the files: {counts}")
    with open(os.path.join(folder, "flat.txt"), "rb") as f:
        flat = f.read().split(b"\r\n")[:-1]
    check(len(flat) == entries, f"{shape}: flat.txt holds one line per entry")
    check([line.split(b"|", 1)[0] for line in flat] == keys_of(per_file),
          f"{shape}: flat.txt holds the same keys in the same order")
    return per_file


def test_shapes(work):
    n = 2000
    # The default is the realistic shape, byte for byte.
    a = generate(os.path.join(work, "default"), None, n)
    b = generate(os.path.join(work, "realistic"), "realistic", n)
    check([open(x, "rb").read() for x in a] == [open(x, "rb").read() for x in b],
          "realistic: the default shape")
    common_checks("realistic", os.path.join(work, "realistic"), b, n, 3)

    for nfiles in (1, 100):
        folder = os.path.join(work, f"files{nfiles}")
        common_checks(f"realistic, {nfiles} files", folder, generate(folder, "realistic", n, files=nfiles), n, nfiles)

    folder = os.path.join(work, "equal")
    keys = keys_of(common_checks("equal", folder, generate(folder, "equal", n), n, 3))
    check(len(set(keys)) == 1, f"equal: one key, got {len(set(keys))}")

    folder = os.path.join(work, "descending")
    per_file = common_checks("descending", folder, generate(folder, "descending", n), n, 3)
    for k, entries in enumerate(per_file):
        keys = [key for key, _ in entries]
        check(all(x > y for x, y in zip(keys, keys[1:])), f"descending: file {k + 1} strictly descending")
    check(len(set(keys_of(per_file))) == n, "descending: no two keys alike")
    one = generate(os.path.join(work, "descending1"), "descending", n, files=1)
    keys = keys_of(read_set(one))
    check(all(x > y for x, y in zip(keys, keys[1:])), "descending: one file strictly descending")

    folder = os.path.join(work, "prefix")
    prefix_files = generate(folder, "prefix", n)
    keys = keys_of(common_checks("prefix", folder, prefix_files, n, 3))
    start = keys[0][:200]
    check(len(start) == 200 and all(k.startswith(start) and len(k) > 200 for k in keys),
          "prefix: every key starts with the same 200 bytes")
    check(len(set(k[200:] for k in keys)) > n // 4, "prefix: the keys differ after the shared start")
    # After the 200 bytes a stamp: its date and hour are all the keys share more.
    shared = len(os.path.commonprefix(keys))
    check(200 <= shared <= 200 + len(b"03-12-2004 08:"), f"prefix: the keys share {shared} bytes")

    folder = os.path.join(work, "prefix-odd")
    odd_files = generate(folder, "prefix-odd", n)
    keys = keys_of(common_checks("prefix-odd", folder, odd_files, n, 3))
    odd = [k for k in keys if not k.startswith(start)]
    check(len(odd) == 1, f"prefix-odd: one key without the shared start, got {len(odd)}")
    if odd:
        check(odd[0][0] != start[0] and odd[0][1:200] == start[1:], "prefix-odd: the odd key differs at its first byte")
    # Otherwise the same set as prefix: one byte differs in all the files.
    diff = 0
    for x, y in zip(prefix_files, odd_files):
        p, q = open(x, "rb").read(), open(y, "rb").read()
        check(len(p) == len(q), "prefix-odd: the files of prefix, sizes")
        diff += sum(1 for i in range(len(p)) if p[i] != q[i]) if len(p) == len(q) else 0
    check(diff == 1, f"prefix-odd: one byte differs from the prefix set, got {diff}")

    folder = os.path.join(work, "keys16")
    per_file = common_checks("keys16", folder, generate(folder, "keys16", n), n, 3)
    check(len(set(keys_of(per_file))) == 16, f"keys16: 16 distinct keys, got {len(set(keys_of(per_file)))}")
    keys = [k for k, _ in per_file[0]]
    check(keys != sorted(keys), "keys16: in random order")

    folder = os.path.join(work, "tiny")
    per_file = common_checks("tiny", folder, generate(folder, "tiny", n), n, 3)
    texts = [t for entries in per_file for _, t in entries]
    check(all(len(t) == 10 for t in texts), "tiny: every entry 10 bytes")
    check(all(re.fullmatch(rb"[0-9]{7}", k) for k in keys_of(per_file)), "tiny: 7-digit keys")
    check(len(set(keys_of(per_file))) > n * 9 // 10, "tiny: keys mostly distinct")

    for shape, size in (("big100k", 100 * 1024), ("big250k", 250 * 1024)):
        folder = os.path.join(work, shape)
        per_file = common_checks(shape, folder, generate(folder, shape, 7), 7, 3)
        texts = [t for entries in per_file for _, t in entries]
        check(all(len(t) == size for t in texts), f"{shape}: every entry {size} bytes: {[len(t) for t in texts]}")
        check(all(t.count(b"\r\n") > 50 for t in texts), f"{shape}: entries of many lines")

    unknown = subprocess.run([TOOL, "generate", "--entries", "10", "--shape", "sideways", "--out", work],
                             capture_output=True)
    check(unknown.returncode == 2, "an unknown shape is a usage error")


def test_probe(work):
    folder = os.path.join(work, "probe-set")
    files = generate(folder, "realistic", 200000, files=4)
    out = os.path.join(work, "probe-run")
    probe = subprocess.run([PROBE, "--out", out] + files, capture_output=True, text=True)
    print(probe.stdout, probe.stderr, sep="")
    check(probe.returncode == 0, f"stall_probe exits 0, got {probe.returncode}")
    expected = os.path.join(work, "expected.txt")
    subprocess.run([PLAITOR, "merge", "--no-open", "--quiet", "-o", expected] + files, check=True)
    combined = os.path.join(out, "Combined.txt")
    check(os.path.exists(combined) and open(combined, "rb").read() == open(expected, "rb").read(),
          "stall_probe: the drop wrote the bytes plaitor merge writes")
    last = probe.stdout.strip().splitlines()[-1] if probe.stdout.strip() else ""
    check(re.fullmatch(r"longest stall: [0-9.]+ ms \(.+\)", last) is not None, f"stall_probe: last line: {last!r}")
    # Every stall is put under a step or a change of step, in the order the
    # steps come, from the drop to its end; there is one per pass of the
    # message loop and one after the last.
    order = ["drop", "reading", "ordering", "writing", "done"]
    rows = re.findall(r"^(\S.*?)\s{2,}(\d+)\s+[0-9.]+\s+[0-9.]+$", probe.stdout, re.M)
    names = [name for name, _ in rows]
    check(names and names[0].startswith("drop") and names[-1].endswith("-> done"), f"stall_probe: rows {names}")
    for name in names:
        steps = name.replace(" (next input)", "").split(" -> ")
        check(all(step in order for step in steps) and
              (len(steps) == 1 or order.index(steps[0]) < order.index(steps[1])), f"stall_probe: row {name!r}")
    passes = re.search(r"(\d+) passes of the message loop", probe.stdout)
    check(passes and sum(int(count) for _, count in rows) == int(passes.group(1)) + 1,
          "stall_probe: one stall per pass of the message loop and one after the last")

    # An output that cannot be written: the window's message box, exit 1.
    blocked = os.path.join(work, "a-file")
    open(blocked, "w").close()
    failed = subprocess.run([PROBE, "--out", os.path.join(blocked, "run")] + files, capture_output=True, text=True)
    check(failed.returncode == 1 and "message box" in failed.stderr,
          f"stall_probe: an output that cannot be written exits 1 ({failed.returncode}, {failed.stderr!r})")


OWN = re.compile(rb"[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?\|")


def test_iso_copy(work):
    # Cases by hand, read a few bytes at a time so that lines run over many
    # reads: stamps with and without a fraction, a continuation line with a
    # "|", a stamp not at the line's start, one without its "|", LF and
    # CR LF ends, a last line without an end.
    source = os.path.join(work, "cases.log")
    target = os.path.join(work, "cases-iso.log")
    with open(source, "wb") as f:
        f.write(b"12-31-2004 23:59:59.5| last second\r\n"
                b"  field 3|  01-02-2003 04:05:06.7| inside\r\n"
                b"01-02-2003 04:05:06| whole second\n"
                b"x 01-02-2003 04:05:06.7| not at the start\r\n"
                b"01-02-2003 04:05:06.7 no bar\r\n"
                b"01-02-2003 04:05:06.| no digit\r\n"
                b"\r\n"
                b"03-12-2004 08:00:18.5078125| last line")
    for chunk in (1, 7, 1 << 20):
        count = merge_bench.iso_copy(source, target, chunk=chunk)
        got = open(target, "rb").read()
        check(got == b"2004-12-31T23:59:59.5| last second\r\n"
                     b"  field 3|  01-02-2003 04:05:06.7| inside\r\n"
                     b"2003-01-02T04:05:06| whole second\n"
                     b"x 01-02-2003 04:05:06.7| not at the start\r\n"
                     b"01-02-2003 04:05:06.7 no bar\r\n"
                     b"01-02-2003 04:05:06.| no digit\r\n"
                     b"\r\n"
                     b"2004-03-12T08:00:18.5078125| last line", f"iso copy by {chunk} bytes: {got!r}")
        check(count == 3, f"iso copy by {chunk} bytes: 3 lines rewritten, got {count}")

    # A realistic set: every entry's first line rewritten by moving its
    # date, every other line copied.
    n = 3000
    folder = os.path.join(work, "iso-plain")
    files = generate(folder, "realistic", n)
    copies, rewritten = [], 0
    for path in files:
        copies.append(path + ".iso")
        rewritten += merge_bench.iso_copy(path, copies[-1], chunk=4096)
    check(rewritten == n, f"iso copy: one line rewritten per entry ({n}), got {rewritten}")
    for path, copy in zip(files, copies):
        before, after = open(path, "rb").read(), open(copy, "rb").read()
        check(len(before) == len(after), f"iso copy: {path} keeps its size")
        old, new = before.split(b"\n"), after.split(b"\n")
        check(len(old) == len(new), f"iso copy: {path} keeps its lines")
        wrong = [(a, b) for a, b in zip(old, new)
                 if b != (a[6:10] + b"-" + a[0:5] + b"T" + a[11:] if OWN.match(a) else a)]
        check(not wrong, f"iso copy: {path}: lines not as expected, first {wrong[:1]}")
    check(merge_bench.count_lines(files[0]) == open(files[0], "rb").read().count(b"\n"),
          "count_lines: a file ending in a line end")

    # The time order reads both forms alike: merging the copy gives the
    # merge of the originals with its stamps moved the same way.
    merged, merged_iso = os.path.join(work, "timed.txt"), os.path.join(work, "timed-iso.txt")
    order = [PLAITOR, "merge", "--order", "time", "--tz", "+00:00", "--no-open", "--quiet", "-o"]
    subprocess.run(order + [merged] + files, check=True)
    subprocess.run(order + [merged_iso] + copies, check=True)
    expected = merged + ".iso"
    merge_bench.iso_copy(merged, expected)
    check(open(expected, "rb").read() == open(merged_iso, "rb").read(),
          "time order: the ISO copy merges as the original does")


def test_same_lines(work):
    def write(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    a = write("a.txt", b"1| one\r\n  more\r\n2| two\r\n3| three\r\n")
    shuffled = write("b.txt", b"3| three\r\n1| one\r\n2| two\r\n  more\r\n")
    changed = write("c.txt", b"1| one\r\n  more\r\n2| two\r\n3| thref\r\n")
    moved = write("d.txt", b"1| one\r\n  mor\r\ne2| two\r\n3| three\r\n")
    twice = write("e.txt", b"1| one\r\n  more\r\n  more\r\n3| three\r\n")
    longer = write("f.txt", b"1| one\r\n  more\r\n2| two\r\n3| three\r\n\r\n")
    check(merge_bench.same_lines(a, shuffled) == "yes", "same_lines: the same lines in another order")
    for other in (changed, moved, twice):
        check(merge_bench.same_lines(a, other) == "NO (lines)", f"same_lines: {other} holds other lines")
    check(merge_bench.same_lines(a, longer).startswith("NO (size"), "same_lines: another size")
    check(not [name for name in os.listdir(work) if name.endswith(".lines")], "same_lines: leaves no sorted copy")
    check(merge_bench.count_lines(write("g.txt", b"one\r\ntwo")) == 2, "count_lines: a last line without an end")
    check(merge_bench.count_lines(write("h.txt", b"")) == 0, "count_lines: an empty file")


def main():
    with tempfile.TemporaryDirectory(prefix="merge-bench-test-") as work:
        test_shapes(work)
        test_probe(work)
        test_iso_copy(work)
        test_same_lines(work)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all shapes, the probe and the benchmark's helpers as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
