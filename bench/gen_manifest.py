#!/usr/bin/env python3
"""Writes a large, valid pactmodule.yml for the manifest benchmarks.

The manifest mixes the features a real one uses (head and line comments,
flow and block lists, every common contact kind, trust settings, vendoring,
requirements, extension keys) so that the reader is measured on realistic
input rather than on one repeated shape. The output is deterministic.

Usage: gen_manifest.py OUT [--dependencies N] [--agents N]
"""

import argparse
import sys

# Contact shapes, cycled through per agent; each carries only the keys that
# its kind allows, and placeholders only where they are allowed.
CONTACTS = [
    lambda a: [
        "kind: github-issue",
        f"repo: bench-org/{a}",
        "labels: [bug, triage]",
        "template: bug_report.md",
    ],
    lambda a: [
        "kind: email",
        f"address: {a}@example.org  # monitored on work days",
        f'subject-prefix: "[{a}]"',
    ],
    lambda a: [
        "kind: slack",
        f'channel: "#{a}"',
        "server: bench.slack.com",
    ],
    lambda a: [
        "kind: a2a",
        f"url: https://agents.example.org/{a}/a2a",
        "skill: triage",
    ],
    lambda a: [
        "kind: http",
        f"url: https://hooks.example.org/{a}?intent={{intent}}&module={{module}}",
        "method: POST",
        "headers:",
        "  Content-Type: application/json",
        "  X-Team: bench",
        "content-type: application/json",
        "body: '{\"text\": \"{message}\", \"origin\": \"{origin}\"}'",
    ],
    lambda a: [
        "kind: exec",
        "command: [notify-owner, --quiet]",
        f'args: ["--agent={a}", "--intent={{intent}}", "--module={{module}}"]',
        'stdin: "{message}"',
    ],
    lambda a: [
        "kind: jira",
        "url: https://jira.example.org",
        f"project: {a.upper().replace('-', '')}",
        "issue-type: Bug",
    ],
    lambda a: [
        "kind: gitlab-issue",
        f"repo: bench-group/{a}",
        "server: gitlab.example.org",
        "labels:",
        "  - needs-triage",
    ],
    lambda a: [
        "kind: url",
        f"url: https://wiki.example.org/teams/{a}",
        "note: Read the team page before asking.",
    ],
    lambda a: [
        "kind: mattermost",
        f"channel: {a}",
        f"handle: '@{a}'",
        "server: chat.example.org",
    ],
]

INTENTS = [
    "[bug, question]",
    "[security]",
    '["*"]',
    "[review, release]",
    "[outage]",
]

ECOSYSTEMS = ["npm", "pypi", "golang", "cargo", "maven", "gem", "cmake"]

GIT_FORMS = [
    "https://git.example.org/deps/{n}.git",
    "git@git.example.org:deps/{n}.git",
    "ssh://git@git.example.org/deps/{n}.git",
    "https://github.example.com/bench-org/{n}",
]

REFS = ["main", "v1.{m}.{p}", "release/{m}.x", "0123456789abcdef0123456789abcdef{h:08x}"]


def header(out):
    out += [
        "# Benchmark manifest: generated, do not edit by hand.",
        "schema: 1",
        "module:",
        "  id: bench-monorepo",
        "  name: Bench Monorepo",
        "  description: A large module that depends on many others.",
        "  languages: [cpp, python, go]",
        "  surface: src",
        "  repository: https://git.example.org/bench/monorepo.git",
        "  docs: https://docs.example.org/bench",
        "  release:",
        "    channel: main",
        "    tags: true",
        "  exports:",
        "    - ecosystem: npm",
        '      name: "@bench/monorepo"',
        "    - ecosystem: pypi",
        "      name: bench-monorepo",
        "      path: python",
        "x-generated-by: bench",
    ]


def agent(out, i):
    name = f"agent-{i:04d}"
    out.append(f"  # {name} owns area {i} and answers on weekdays.")
    out.append(f"  - name: {name}")
    out.append(f"    role: {'owner' if i % 3 else 'maintainer'}  # role in this module")
    out.append("    scope:")
    out.append(f"      - src/area-{i:04d}/**")
    if i % 2 == 0:
        out.append(f"      - docs/area-{i:04d}/*.md")
    if i % 4 == 0:
        out.append(f"    card: https://cards.example.org/{name}.json")
    out.append(f"    description: Keeper of area {i}; ask before changing its public headers.")
    out.append("    contacts:")
    for k in range(3):
        shape = CONTACTS[(i + k * 3) % len(CONTACTS)](name)
        out.append(f"      - intents: {INTENTS[(i + k) % len(INTENTS)]}")
        out += [f"        {line}" for line in shape]
    if i % 5 == 0:
        out += [
            "    trust:",
            "      signatures: true",
            "      accepts-external: false",
            "      jwks: [https://keys.example.org/jwks.json]",
            "      origins: [\"https://cards.example.org\"]",
            "      jwks-max-age: 24h",
        ]


def policy_and_settings(out):
    out += [
        "policy:",
        "  intents:",
        "    bug: owner",
        "    security: maintainer",
        "  consumers:",
        "    may: [fork, vendor]",
        "    may-not: [relicense]",
        "  contact-budget:",
        "    issues: 5/week",
        "  notes: Be kind.",
        "settings:",
        "  vendor-dir: deps",
        "  sync-targets: [AGENTS.md]",
        "  organisation: [bench-org]",
        "  contact:",
        "    allow-http: [https://hooks.example.org]",
        "    allow-exec: [notify-owner]",
    ]


def dependency(out, i):
    name = f"dep-{i:05d}"
    if i % 50 == 0:
        out.append(f"  # Group {i // 50}: dependencies {i} to {i + 49}.")
    out.append(f"  - id: {name}")
    out.append(f"    git: {GIT_FORMS[i % len(GIT_FORMS)].format(n=name)}")
    ref = REFS[i % len(REFS)].format(m=i % 20, p=i % 7, h=i)
    out.append(f"    ref: {ref}" + ("  # pinned for reproducibility" if i % 4 == 3 else ""))
    if i % 3 == 0:
        out.append(f"    track: {'floating' if i % 6 == 0 else 'locked'}")
    if i % 8 == 1:
        out.append(f"    path: modules/{name}")
    if i % 2 == 0:
        out.append(f"    wire: [{ECOSYSTEMS[i % len(ECOSYSTEMS)]}]")
    elif i % 11 == 0:
        out.append("    wire: []")
    if i % 7 == 0:
        out.append("    vendor:")
        out.append(f"      mode: {'copy' if i % 14 == 0 else 'submodule'}")
        if i % 21 == 0:
            out.append(f"      path: third_party/{name}")
        elif i % 14 != 0:
            out.append("      recursive: true")
    if i % 5 == 0:
        out.append("    require:")
        if i % 10 == 0:
            out.append("      commits: signed")
            out.append("      signers: .modpact-signers/allowed")
        out.append("      cards: signed")
        out.append("      card-origin: true")
    if i % 9 == 0:
        out.append(f"    x-ticket: BENCH-{i}")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out")
    p.add_argument("--dependencies", type=int, default=5000)
    p.add_argument("--agents", type=int, default=300)
    args = p.parse_args(argv)

    out = []
    header(out)
    out.append("agents:")
    for i in range(args.agents):
        agent(out, i)
    policy_and_settings(out)
    out.append("dependencies:")
    for i in range(args.dependencies):
        dependency(out, i)
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
