#!/usr/bin/env python3
"""Makes many small dependency repositories and a consumer that locks them all.

"repos SRV COUNT" writes one git fast-import stream for a template bare
repository SRV/repo.git with a branch per dependency (its pactmodule.yml,
exporting a Cargo crate of its name, and a README), then gives every
dependency a bare repository SRV/depNNN.git of its own whose "main" is its
branch: the template's pack is linked in, not copied, so making hundreds
costs one import. It prints "id commit" per dependency.

"consumer APP BASE_URL COMMITS [--cargo]" writes, in the folder APP, the
manifest naming every dependency of the COMMITS file (the output above) at
BASE_URL/ID.git and ref "main", the lock of exactly those commits and
manifests, each dependency's cache as fetch leaves it and, with --cargo, a
Cargo.toml that wires every crate at its locked commit.

Usage: gen_deps.py repos SRV COUNT > commits
       gen_deps.py consumer APP BASE_URL COMMITS [--cargo]
"""

import argparse
import hashlib
import os
import subprocess
import sys


def dep_id(i):
    return f"dep{i:03d}"


def manifest_of(name):
    return (f"schema: 1\nmodule:\n  id: {name}\n  description: Dependency {name} of the benchmark\n"
            f"  exports:\n    - {{ecosystem: cargo, name: {name}}}\n").encode()


def repos(srv, count):
    template = os.path.join(srv, "repo.git")
    subprocess.run(["git", "init", "-q", "--bare", "-b", "main", template], check=True)
    stream = bytearray()

    def data(body):
        stream.extend(b"data %d\n" % len(body))
        stream.extend(body)
        stream.extend(b"\n")

    names = [dep_id(i) for i in range(count)]
    for i, name in enumerate(names):
        stream.extend(b"commit refs/heads/%s\n" % name.encode())
        stream.extend(b"committer Bench <bench@example.org> %d +0000\n" % (1700000000 + i))
        data(b"release of %s\n" % name.encode())
        stream.extend(b"M 100644 inline pactmodule.yml\n")
        data(manifest_of(name))
        stream.extend(b"M 100644 inline README.md\n")
        data(b"# %s\n\nA dependency of the benchmark.\n" % name.encode())
        stream.extend(b"\n")
    stream.extend(b"reset refs/heads/main\nfrom refs/heads/%s\n\ndone\n" % names[0].encode())
    # A padded heap top keeps fast-import from handing memory back to the
    # system after every object (see make_repo in scripts/bench).
    env = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.top_pad=67108864")
    # A small import would be unpacked into loose objects; the copies link
    # the template's pack, so it is always kept as one.
    subprocess.run(["git", "-c", "fastimport.unpackLimit=0", "-C", template, "fast-import", "--quiet"],
                   input=bytes(stream), check=True, env=env)
    listing = subprocess.run(["git", "-C", template, "for-each-ref", "--format=%(refname:lstrip=2) %(objectname)",
                              "refs/heads/"], check=True, capture_output=True, text=True).stdout
    commits = dict(line.split() for line in listing.splitlines())

    packs = os.path.join(template, "objects", "pack")
    config = ("[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = true\n"
              "[uploadArchive]\n\tallowUnreachable = true\n")
    for name in names:
        bare = os.path.join(srv, name + ".git")
        os.makedirs(os.path.join(bare, "objects", "pack"))
        os.makedirs(os.path.join(bare, "objects", "info"))
        os.makedirs(os.path.join(bare, "refs", "heads"))
        os.makedirs(os.path.join(bare, "refs", "tags"))
        for f in os.listdir(packs):
            os.link(os.path.join(packs, f), os.path.join(bare, "objects", "pack", f))
        with open(os.path.join(bare, "HEAD"), "w") as f:
            f.write("ref: refs/heads/main\n")
        with open(os.path.join(bare, "config"), "w") as f:
            f.write(config)
        with open(os.path.join(bare, "refs", "heads", "main"), "w") as f:
            f.write(commits[name] + "\n")
        print(name, commits[name])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def consumer(app, base, commits_file, cargo):
    with open(commits_file) as f:
        deps = [line.split() for line in f if line.strip()]
    manifest = ["schema: 1", "module:", "  id: bench-app", "dependencies:"]
    lock = ["schema: 1", "dependencies:"]
    crates = []
    for name, commit in deps:
        url = f"{base}/{name}.git"
        manifest.append(f'  - {{id: {name}, git: "{url}", ref: main}}')
        body = manifest_of(name)
        digest = "sha256:" + hashlib.sha256(body).hexdigest()
        lock += [f"  {name}:", f"    git: {url}", "    ref: main", "    path: .", f"    commit: {commit}",
                 f'    manifest: "{digest}"']
        write(os.path.join(app, ".modpact", "cache", name, "pactmodule.yml"), body)
        write(os.path.join(app, ".modpact", "cache", name, "meta.yml"), f"commit: {commit}\nmethod: archive\n")
        crates.append(f'{name} = {{ git = "{url}", rev = "{commit}" }}')
    write(os.path.join(app, "pactmodule.yml"), "\n".join(manifest) + "\n")
    write(os.path.join(app, "pactmodule.lock"), "\n".join(lock) + "\n")
    if cargo:
        write(os.path.join(app, "Cargo.toml"),
              '[package]\nname = "bench-app"\nversion = "0.1.0"\nedition = "2021"\n\n[dependencies]\n' +
              "\n".join(crates) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("repos")
    r.add_argument("srv")
    r.add_argument("count", type=int)
    c = sub.add_parser("consumer")
    c.add_argument("app")
    c.add_argument("base")
    c.add_argument("commits")
    c.add_argument("--cargo", action="store_true")
    args = p.parse_args()
    if args.command == "repos":
        if args.count < 1:
            p.error("COUNT must be at least 1")
        repos(args.srv, args.count)
    else:
        consumer(args.app, args.base, args.commits, args.cargo)


if __name__ == "__main__":
    sys.exit(main())
