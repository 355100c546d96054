#!/usr/bin/env python3
"""Prints which folder's sources include which other folder's headers, and
fails (exit 1) when the folders include each other in a circle, directly or
through others.

A header of another module is included as "<module>/name.h"; the first part
of the text names the folder. Bare names are a folder's own headers.

    scripts/include-graph.py          # the edges, then "no circle" or the circles
    scripts/include-graph.py --dot    # the same graph for Graphviz
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def folders():
    return sorted(d for d in os.listdir(ROOT)
                  if os.path.isdir(os.path.join(ROOT, d)) and not d.startswith((".", "build")))


def graph():
    names = set(folders())
    edges = {}
    for top in names:
        for where, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith(SOURCES):
                    continue
                with open(os.path.join(where, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    head = included.split("/", 1)[0]
                    if "/" in included and head in names and head != top:
                        edges.setdefault(top, set()).add(head)
    return edges


def circles(edges):
    """The strongly connected parts of more than one folder (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
        if v not in index:
            visit(v)
    return found


def main():
    edges = graph()
    if "--dot" in sys.argv[1:]:
        print("digraph includes {")
        for a in sorted(edges):
            for b in sorted(edges[a]):
                print(f'  "{a}" -> "{b}";')
        print("}")
    else:
        for a in sorted(edges):
            print(f"{a} -> {' '.join(sorted(edges[a]))}")
    found = circles(edges)
    for part in found:
        print("circle: " + " <-> ".join(part), file=sys.stderr)
    if not found and "--dot" not in sys.argv[1:]:
        print("no circle")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
