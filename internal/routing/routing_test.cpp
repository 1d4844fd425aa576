// Routing: role by intent, agents by scope and score, contacts by intent,
// the glob's rules and the one-line contact form.
#include "internal/routing/routing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/manifest/load.h"
#include "internal/routing/detail.h"

namespace modpact::routing {
namespace {

using Names = std::vector<std::string>;

// A parse failure becomes a test failure, and the empty manifest returned lets the rest of the
// test run on.
manifest::Manifest mustParse(const std::string& yaml) {
  auto m = manifest::Parse(yaml);
  EXPECT_TRUE(m.has_value()) << m.error().Text();
  return m ? *m : manifest::Manifest{};
}

// The names of the matched agents, best first.
Names agentNames(const Resolution& r) {
  Names out;
  for (const Match& m : r.Matches) out.push_back(m.Agent.Name);
  return out;
}

// The contacts of a match, named by their note.
Names contactNotes(const Match& m) {
  Names out;
  for (const manifest::Contact& c : m.Contacts) out.push_back(c.Note);
  return out;
}

TEST(Glob, Rules) {
  struct Case {
    std::string pattern, path;
    bool want;
  };
  // Each pattern must cover the whole path; "?" matches one UTF-8 character, so "?/x" covers the
  // two bytes of "é".
  const Case cases[] = {
      {"src/*", "src/a.go", true},
      {"src/*", "src/sub/a.go", false},
      {"src/**", "src/a.go", true},
      {"src/**", "src/sub/a.go", true},
      {"src/**", "./src/a.go", true},     // the path loses one "./"
      {"./src/**", "./src/a.go", false},  // the pattern keeps its own
      {"src/**", "././src/a.go", false},  // only one "./" goes
      {"src/?.go", "src/a.go", true},
      {"src?a.go", "src/a.go", false},    // "?" never matches "/"
      {"src/?.go", "src/ab.go", false},
      {"src/*.go", "src/a.go.txt", false},  // anchored at the end
      {"*.go", "x/a.go", false},            // and at the start
      {"**", "", true},
      {"**", "a/b/c", true},
      {"***", "a/b/c", true},         // "**" then "*"
      {"a***", "a/b/c", true},
      {"a.b", "axb", false},          // regular-expression characters are literal
      {"a+(b)[c]$^|", "a+(b)[c]$^|", true},
      {"\\d", "\\d", true},
      {"é/**", "é/x", true},          // several bytes, one character
      {"?/x", "é/x", true},
      {".", ".", true},               // a path of one character keeps it
  };
  for (const auto& c : cases) EXPECT_EQ(detail::glob(c.pattern, c.path), c.want) << c.pattern << " ~ " << c.path;
}

TEST(ScopeScore, Scores) {
  // No patterns count as "**": a match with score 0.
  EXPECT_EQ(detail::scopeScore({}, "x/y").score, 0);
  EXPECT_TRUE(detail::scopeScore({}, "x/y").matched);
  // An empty path matches without consulting the patterns.
  auto empty = detail::scopeScore({"docs/**"}, "");
  EXPECT_TRUE(empty.matched);
  EXPECT_EQ(empty.score, 0);
  auto best = detail::scopeScore({"**", "src/**", "src/*.go", "docs/**"}, "src/a.go");
  EXPECT_TRUE(best.matched);
  EXPECT_EQ(best.score, 7);
  EXPECT_FALSE(detail::scopeScore({"docs/**"}, "src/a.go").matched);
}

// The contacts of src-owner cover each way an entry list can route: "*" alone, another intent
// only, the intent before "*", "*" before the intent, and the intent second. Other differs from
// owner only in case; quiet-owner answers only incident; reviewer has another role.
const std::string kAgents = R"(schema: 1
module: {id: lib}
agents:
  - name: src-owner
    role: owner
    scope: ["src/**"]
    contacts:
      - {intents: ["*"], kind: url, url: "https://a.example/fallback", note: fallback}
      - {intents: [change], kind: url, url: "https://a.example/change", note: change-only}
      - {intents: [question, "*"], kind: url, url: "https://a.example/q", note: exact}
      - {intents: ["*", question], kind: url, url: "https://a.example/star-first", note: star-first}
      - {intents: [bug, question], kind: url, url: "https://a.example/q2", note: exact-second}
  - name: all-owner
    role: owner
    scope: ["**"]
    contacts:
      - {intents: [question], kind: email, address: all@example.com, note: all}
  - name: Other
    role: Owner
    contacts:
      - {intents: ["*"], kind: email, address: x@example.com}
  - name: quiet-owner
    role: owner
    contacts:
      - {intents: [incident], kind: email, address: q@example.com, note: quiet}
  - name: reviewer
    role: maintainer
    contacts:
      - {intents: ["*"], kind: email, address: r@example.com, note: rev}
)";

TEST(Resolve, AgentsByRoleAndScope) {
  manifest::Manifest m = mustParse(kAgents);
  // Empty path: every agent of the role, manifest order; the role compares
  // case-sensitively; agents without a contact for the intent are dropped.
  Resolution r = Resolve(m, "question", "");
  // With an empty path every owner matches at score 0; quiet-owner drops for lacking a question
  // contact, and Other for its role.
  EXPECT_EQ(r.Role, "owner");
  EXPECT_EQ(agentNames(r), (Names{"src-owner", "all-owner"}));
  // Higher score first, whatever the manifest order.
  EXPECT_EQ(agentNames(Resolve(m, "question", "src/a.go")), (Names{"src-owner", "all-owner"}));
  EXPECT_EQ(agentNames(Resolve(m, "question", "docs/x.md")), (Names{"all-owner"}));
  // incident: only quiet-owner and the fallbacks of src-owner declare it.
  EXPECT_EQ(agentNames(Resolve(m, "incident", "")), (Names{"src-owner", "quiet-owner"}));
}

TEST(Resolve, ContactsExactThenFallback) {
  manifest::Manifest m = mustParse(kAgents);
  Resolution r = Resolve(m, "question", "");
  ASSERT_FALSE(r.Matches.empty());
  // For question, fallback and star-first meet "*" first and go last, exact and exact-second name
  // the intent, and change-only names neither and is left out.
  EXPECT_EQ(contactNotes(r.Matches[0]), (Names{"exact", "exact-second", "fallback", "star-first"}));
  // The match holds the whole agent, every contact included.
  EXPECT_EQ(r.Matches[0].Agent.Contacts.size(), 5u);
}

TEST(Resolve, EqualScoresKeepManifestOrder) {
  manifest::Manifest m = mustParse(R"(schema: 1
module: {id: lib}
agents:
  - {name: b, role: owner, scope: ["src/**"], contacts: [{intents: ["*"], kind: email, address: b@example.com}]}
  - {name: a, role: owner, scope: ["src/**", "docs/**"], contacts: [{intents: ["*"], kind: email, address: a@example.com}]}
  - {name: c, role: owner, scope: ["src/**"], contacts: [{intents: ["*"], kind: email, address: c@example.com}]}
)");
  EXPECT_EQ(agentNames(Resolve(m, "bug", "src/x")), (Names{"b", "a", "c"}));
}

TEST(Resolve, RoleByPolicy) {
  const std::string agents = R"(
agents:
  - {name: o, role: owner, contacts: [{intents: ["*"], kind: email, address: o@example.com}]}
  - {name: m, role: maintainer, contacts: [{intents: ["*"], kind: email, address: m@example.com}]}
)";
  struct Case {
    std::string policy, intent, role;
  };
  // The empty mapping falls back to owner; nobody is kept as the role though no agent has it, so
  // nothing matches.
  const Case cases[] = {
      {"", "change", "owner"},
      {"policy: {intents: {change: maintainer}}\n", "change", "maintainer"},
      {"policy: {intents: {change: maintainer}}\n", "bug", "owner"},
      {"policy: {intents: {change: ''}}\n", "change", "owner"},
      {"policy: {intents: {change: nobody}}\n", "change", "nobody"},
  };
  for (const auto& c : cases) {
    manifest::Manifest m = mustParse("schema: 1\nmodule: {id: lib}\n" + c.policy + agents);
    Resolution r = Resolve(m, c.intent, "");
    EXPECT_EQ(r.Role, c.role) << c.policy;
    // One agent holds each role, so a routed role yields one match unless no agent has it.
    EXPECT_EQ(r.Matches.size(), c.role == "nobody" ? 0u : 1u) << c.policy;
  }
}

TEST(ContactText, ByKind) {
  manifest::Manifest m = mustParse(R"(schema: 1
module: {id: lib}
agents:
  - name: o
    role: owner
    contacts:
      - {intents: ["*"], kind: a2a, url: "https://a.example/a2a"}
      - {intents: ["*"], kind: url, url: "https://a.example/form", note: not shown}
      - {intents: ["*"], kind: jira, url: "https://jira.example", project: LIB}
      - {intents: ["*"], kind: email, address: o@example.com}
      - {intents: ["*"], kind: slack, channel: "#lib"}
      - {intents: ["*"], kind: mattermost, channel: lib, handle: "@o"}
      - {intents: ["*"], kind: github-issue, repo: o/n, labels: [a, b]}
      - {intents: ["*"], kind: gitlab-issue, repo: g/n}
      - {intents: ["*"], kind: gitea-issue, repo: o/n, server: "https://gitea.example"}
      - {intents: ["*"], kind: email, address: o@example.com, x-team: core, x-a: {z: 1, b: [true, null]}, x-html: "<&>"}
      - {intents: ["*"], kind: pager, level: 2}
)");
  const Names want = {
      "A2A https://a.example/a2a",
      "https://a.example/form",
      "Jira https://jira.example project LIB",
      "email o@example.com",
      "slack channel #lib handle ",
      "mattermost channel lib handle @o",
      "github-issue o/n labels=a,b",
      "gitlab-issue g/n",
      "kind=gitea-issue",
      R"(email o@example.com x-a={"b":[true,null],"z":1} x-html="\u003c\u0026\u003e" x-team="core")",
      "kind=pager level=2",
  };
  ASSERT_EQ(m.Agents.size(), 1u);
  ASSERT_EQ(m.Agents[0].Contacts.size(), want.size());
  // Contacts are compared in manifest order, so the two lists must line up one to one.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ContactText(m.Agents[0].Contacts[i]), want[i]);
}

}  // namespace
}  // namespace modpact::routing
