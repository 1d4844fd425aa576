#!/usr/bin/env python3
"""Asks a git daemon for many remote archives at once, with no git client.

"archive_requests.py BASE_URL COMMITS WORKERS" reads the "id commit" lines of
COMMITS (gen_deps.py's output) and, WORKERS at a time on threads of this one
process, sends each dependency's upload-archive request for its
pactmodule.yml at that commit to BASE_URL/ID.git (a git:// URL) and reads
the answer to its end. It fails unless every server answered ACK and sent
archive data. Since no process is started per request, its time is what
the server alone needs to serve the archives concurrently.
"""

import socket
import sys
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import urlsplit


def pkt(text):
    data = text.encode()
    return b"%04x" % (len(data) + 4) + data


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise RuntimeError("the server closed the connection")
        data += chunk
    return data


def request(host, port, repo, commit):
    with socket.create_connection((host, port)) as conn:
        conn.sendall(pkt(f"git-upload-archive /{repo}.git\0host={host}:{port}\0") +
                     b"".join(pkt(f"argument {a}\n") for a in ("--format=tar", commit, "--", "pactmodule.yml")) +
                     b"0000")
        size = int(read_exact(conn, 4), 16)
        status = read_exact(conn, size - 4)
        if status != b"ACK\n":
            raise RuntimeError(f"{repo}: {status!r}")
        archived = 0
        while True:
            size = int(read_exact(conn, 4), 16)
            if size == 0:
                if archived:
                    return archived
                continue  # the flush after the ACK
            packet = read_exact(conn, size - 4)
            if packet[0] == 1:
                archived += len(packet) - 1
            elif packet[0] == 3:
                raise RuntimeError(f"{repo}: {packet[1:]!r}")


def main():
    base, commits, workers = sys.argv[1], sys.argv[2], int(sys.argv[3])
    url = urlsplit(base)
    with open(commits) as f:
        deps = [line.split() for line in f if line.strip()]
    with ThreadPoolExecutor(workers) as pool:
        sizes = list(pool.map(lambda d: request(url.hostname, url.port, d[0], d[1]), deps))
    if not all(sizes):
        sys.exit("a server sent no archive data")


if __name__ == "__main__":
    main()
