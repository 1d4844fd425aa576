#!/usr/bin/env python3
"""Writes a `git fast-import` stream of a large repository for the fetch benchmark.

The first commit adds the manifest at the root and the other files, spread
over folders of a hundred like a source tree; every later commit edits a
few dozen of them, so the history has old versions of many paths, as a
real one does. Contents are source-like lines with varied numbers so that
they compress as text does rather than as one repeated block. The output is
deterministic.

Usage: gen_repo.py MANIFEST [--files N] [--commits N] [--edits N] > stream
"""

import argparse
import random
import sys

WORDS = ("value", "count", "index", "buffer", "state", "result", "offset", "limit",
         "node", "entry", "table", "cursor", "size", "flags", "total", "delta")


def path_of(i):
    return f"src/m{i // 1000:02d}/p{i // 100 % 10}/f{i:05d}.c"


def content(rng, i, version):
    # The numbers come from the file, line and version rather than from the
    # generator, which keeps the stream quick to write.
    lines = [f"/* file {i}, version {version} */", f"#include \"m{i // 1000:02d}.h\"", ""]
    seed = i * 7919 + version * 104729
    for j in range(rng.randint(12, 36)):
        k = seed + j * 65537
        a, b = WORDS[k % 16], WORDS[(k // 16 + 1 + k % 15) % 16]
        lines.append(f"int {a}_{i}_{j}(int {b}) {{ return {b} * {k % 9973 + 2} + {k * 31 % 99991}; }}")
    return ("\n".join(lines) + "\n").encode()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("manifest", help="the pactmodule.yml to place at the root")
    p.add_argument("--files", type=int, default=20000, help="files at the head, the manifest included")
    p.add_argument("--commits", type=int, default=200)
    p.add_argument("--edits", type=int, default=50, help="files changed by each later commit")
    args = p.parse_args()
    if args.files < 1 or args.commits < 1:
        p.error("--files and --commits must be at least 1")

    with open(args.manifest, "rb") as f:
        manifest = f.read()
    rng = random.Random(2108)
    others = args.files - 1
    out = sys.stdout.buffer
    when = 1700000000

    def data(body):
        out.write(b"data %d\n" % len(body))
        out.write(body)
        out.write(b"\n")

    for c in range(args.commits):
        out.write(b"commit refs/heads/main\n")
        out.write(b"committer Bench <bench@example.org> %d +0000\n" % (when + c * 3600))
        data(b"commit %d\n" % c)
        if c == 0:
            out.write(b"M 100644 inline pactmodule.yml\n")
            data(manifest)
            changed = range(others)
        else:
            changed = sorted(rng.sample(range(others), min(args.edits, others)))
        for i in changed:
            out.write(b"M 100644 inline %s\n" % path_of(i).encode())
            data(content(rng, i, c))
        out.write(b"\n")
    out.write(b"done\n")


if __name__ == "__main__":
    main()
