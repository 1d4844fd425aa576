// Edits of hand-laid-out manifests: every command that writes changes the
// lines of what it edits and no other byte of the file. Each layout below
// holds the same data; each edit is made on each of them, and the line
// difference between the input and the result must be exactly the edit's.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/manifest/edit.h"
#include "internal/manifest/load.h"

namespace modpact::manifest {
namespace {

// Aligned line comments, blank lines, a flow mapping, quoting styles.
const std::string kAligned =
    "schema: 1   # two\n"
    "module:\n"
    "  id: y1      # aligned\n"
    "  exports:\n"
    "    - ecosystem: npm\n"
    "      name: \"@y/one\"\n"
    "\n"
    "\n"
    "# block\n"
    "agents:\n"
    "  - name: alice     # lead\n"
    "    role: owner\n"
    "  - name: bob\n"
    "    role: reviewer\n"
    "\n"
    "policy:\n"
    "  intents:\n"
    "    change: owner   # approves\n"
    "  notes: 'Be kind.'\n"
    "settings: {vendor-dir: third_party}   # flow\n"
    "\n"
    "dependencies:\n"
    "  - id: core        # the core\n"
    "    git: https://example.com/core.git\n"
    "    ref: v1        # pinned\n"
    "\n"
    "  - id: tools\n"
    "    git: 'https://example.com/tools.git'\n"
    "    track: floating\n"
    "    vendor: {mode: copy}   # flow\n"
    "# the end\n";

// Four spaces per level, sequences not indented under their key, quoted
// keys, and no line feed at the end.
const std::string kWide =
    "\"schema\": 1\n"
    "module:\n"
    "    id: y1\n"
    "    exports:\n"
    "    -   ecosystem: npm\n"
    "        name: \"@y/one\"\n"
    "agents:\n"
    "- name: alice     # lead\n"
    "  role: owner\n"
    "- name: bob\n"
    "  role: reviewer\n"
    "policy:\n"
    "    intents:\n"
    "        change: owner   # approves\n"
    "    notes: 'Be kind.'\n"
    "settings:\n"
    "    'vendor-dir': third_party\n"
    "dependencies:\n"
    "-   \"id\": core\n"
    "    git: https://example.com/core.git\n"
    "    ref: v1        # pinned\n"
    "-   id: tools\n"
    "    git: 'https://example.com/tools.git'\n"
    "    track: floating\n"
    "    vendor: {mode: copy}";

std::string Crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The line difference as "-line" and "+line" texts, each line without its
// indentation (lines are compared without their line ends, which the CRLF
// layouts check apart).
std::vector<std::string> Diff(const std::string& a, const std::string& b) {
  std::vector<std::string> x = Lines(a), y = Lines(b);
  std::vector<std::vector<int>> lcs(x.size() + 1, std::vector<int>(y.size() + 1));
  for (size_t i = x.size(); i-- > 0;) {
    for (size_t j = y.size(); j-- > 0;) {
      lcs[i][j] = x[i] == y[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  auto bare = [](const std::string& l) {
    size_t k = l.find_first_not_of(' ');
    return k == std::string::npos ? std::string() : l.substr(k);
  };
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (i < x.size() || j < y.size()) {
    if (i < x.size() && j < y.size() && x[i] == y[j]) {
      ++i, ++j;
    } else if (j < y.size() && (i == x.size() || lcs[i][j + 1] >= lcs[i + 1][j])) {
      out.push_back("+" + bare(y[j++]));
    } else {
      out.push_back("-" + bare(x[i++]));
    }
  }
  return out;
}

std::vector<Dependency> DepsOf(const std::string& text) {
  auto m = Parse(text);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  return m ? m->Dependencies : std::vector<Dependency>{};
}

Dependency& Dep(std::vector<Dependency>& deps, const std::string& id) {
  for (auto& d : deps) {
    if (d.ID == id) return d;
  }
  ADD_FAILURE() << "no dependency " << id;
  static Dependency none;
  return none;
}

using Edit = std::function<support::Result<std::string>(const std::string&)>;

Agent Owner(const std::string& name) {
  Agent a;
  a.Name = name;
  a.Role = "owner";
  return a;
}

Export ExportOf(const std::string& ecosystem, const std::string& name) {
  Export e;
  e.Ecosystem = ecosystem;
  e.Name = name;
  return e;
}

struct EditCase {
  std::string name;
  Edit edit;
  std::vector<std::string> diff;  // on kAligned; keyed lines follow the layout's own quoting
};

std::vector<EditCase> Edits() {
  auto deps = [](std::function<void(std::vector<Dependency>&)> change) {
    return [change](const std::string& text) {
      std::vector<Dependency> d = DepsOf(text);
      change(d);
      return UpdateDependencies(text, d);
    };
  };
  const Agent carol = Owner("carol");
  const Export cargo = ExportOf("cargo", "y1");
  return {
      {"add",
       deps([](auto& d) {
         Dependency n;
         n.ID = "new";
         n.Git = "https://example.com/new.git";
         d.push_back(n);
       }),
       {"+- id: new", "+git: https://example.com/new.git"}},
      {"set git", deps([](auto& d) { Dep(d, "tools").Git = "https://example.com/tools2.git"; }),
       {"-git: 'https://example.com/tools.git'", "+git: 'https://example.com/tools2.git'"}},
      {"pin", deps([](auto& d) { Dep(d, "core").Ref = "v2"; }),
       {"-ref: v1        # pinned", "+ref: v2        # pinned"}},
      {"pin another", deps([](auto& d) { Dep(d, "tools").Ref = "v3"; }), {"+ref: v3"}},
      {"unpin", deps([](auto& d) { Dep(d, "core").Ref.clear(); }), {"-ref: v1        # pinned"}},
      {"wire", deps([](auto& d) { Dep(d, "core").Wire = std::vector<std::string>{"npm"}; }),
       {"+wire:", "+- npm"}},
      {"vendor", deps([](auto& d) { Dep(d, "tools").Vendor->Path = "deps/tools"; }),
       {"-vendor: {mode: copy}   # flow", "+vendor: {mode: copy, path: deps/tools}   # flow"}},
      {"remove", deps([](auto& d) { std::erase_if(d, [](const Dependency& x) { return x.ID == "tools"; }); }),
       {"-- id: tools", "-git: 'https://example.com/tools.git'", "-track: floating", "-vendor: {mode: copy}   # flow"}},
      {"agent add", [carol](const std::string& t) { return AppendAgent(t, carol); },
       {"+- name: carol", "+role: owner"}},
      {"agent remove", [](const std::string& t) { return RemoveAgent(t, "bob"); },
       {"-- name: bob", "-role: reviewer"}},
      {"export add", [cargo](const std::string& t) { return AppendExport(t, cargo); },
       {"+- ecosystem: cargo", "+name: y1"}},
      {"policy set",
       [](const std::string& t) {
         return UpdatePolicy(t, {{"ask", "reviewer"}}, std::nullopt, std::nullopt, std::string("Be nice."));
       },
       {"+ask: reviewer", "-notes: 'Be kind.'", "+notes: 'Be nice.'"}},
      {"policy consumers",
       [](const std::string& t) {
         return UpdatePolicy(t, {}, std::vector<std::string>{"read-surface"}, std::nullopt, std::nullopt);
       },
       {"+consumers:", "+may:", "+- read-surface"}},
  };
}

// The lines of a diff in the order that sorts away where an edit put each
// line relative to a blank or comment line, which layouts may differ in.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(EditLayout, EveryEditChangesOnlyItsLines) {
  struct Layout {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> keyed;  // how this layout writes some lines
  };
  const std::vector<Layout> layouts = {
      {"aligned", kAligned, {}},
      {"aligned crlf", Crlf(kAligned), {}},
      {"wide", kWide, {{"-- id: tools", "--   id: tools"}}},
      {"wide crlf", Crlf(kWide), {{"-- id: tools", "--   id: tools"}}},
  };
  for (const Layout& layout : layouts) {
    const bool crlf = layout.text.find("\r\n") != std::string::npos;
    for (const EditCase& c : Edits()) {
      SCOPED_TRACE(layout.name + ": " + c.name);
      auto out = c.edit(layout.text);
      ASSERT_TRUE(out.has_value()) << out.error().Text();
      std::vector<std::string> want = c.diff;
      for (auto& line : want) {
        for (const auto& [from, to] : layout.keyed) {
          if (line == from) line = to;
        }
        if (layout.name.starts_with("wide")) {
          // Its lines hold no aligned comments but those of alice, change and core's ref.
          if (line.find("vendor: {mode: copy") != std::string::npos) line = line.substr(0, line.find("   # flow"));
        }
      }
      EXPECT_EQ(Sorted(Diff(layout.text, *out)), Sorted(want)) << *out;
      // The same data and comments as the edit of the canonical form.
      auto canonical = Format(layout.text);
      ASSERT_TRUE(canonical.has_value());
      auto edited = c.edit(*canonical);
      ASSERT_TRUE(edited.has_value());
      // (A blank line that an edit leaves before a comment is written too.)
      auto withoutBlanks = [](const support::Result<std::string>& r) {
        std::string t = r.value_or("?");
        for (size_t at; (at = t.find("\n\n")) != std::string::npos;) t.erase(at, 1);
        return t;
      };
      EXPECT_EQ(withoutBlanks(Format(*out)), withoutBlanks(Format(*edited)));
      if (crlf) {
        for (size_t i = 0; i < out->size(); ++i) {
          if ((*out)[i] == '\n') {
            EXPECT_TRUE(i > 0 && (*out)[i - 1] == '\r') << "bare line feed at " << i;
          }
        }
      }
    }
  }
}

TEST(EditLayout, NewNodesTakeTheFormOfTheirPlace) {
  const Agent dan = Owner("dan");
  const Export e = ExportOf("npm", "m");
  struct Case {
    std::string name, in, want;
    Edit edit;
  };
  const std::vector<Case> cases = {
      {"flow list of agents", "schema: 1\nagents: []   # none yet\n\n", "schema: 1\nagents: [{name: dan, role: owner}]   # none yet\n\n",
       [&](const std::string& t) { return AppendAgent(t, dan); }},
      {"no agents key yet, no final line feed", "schema: 1   # one\nmodule: {id: m}", "schema: 1   # one\nmodule: {id: m}\nagents:\n  - name: dan\n    role: owner\n",
       [&](const std::string& t) { return AppendAgent(t, dan); }},
      {"flow module", "schema: 1\nmodule: {id: m}   # flow\n", "schema: 1\nmodule: {id: m, exports: [{ecosystem: npm, name: m}]}   # flow\n",
       [&](const std::string& t) { return AppendExport(t, e); }},
      {"last agent removed", "schema: 1\nagents:   # team\n  - name: dan\n    role: owner\n# after\n", "schema: 1\nagents: []   # team\n# after\n",
       [](const std::string& t) { return RemoveAgent(t, "dan"); }},
      {"removed with its head comment", "agents:\n  # the first\n  - name: a\n    role: x\n\n  - name: b   # second\n    role: y\n",
       "agents:\n\n  - name: b   # second\n    role: y\n", [](const std::string& t) { return RemoveAgent(t, "a"); }},
      {"last dependency removed", "schema: 1\nmodule:\n    id: m   # four\n# the deps\ndependencies: # line\n    - git: x # g\n\n# end\n",
       "schema: 1\nmodule:\n    id: m   # four\n\n# end\n",
       [](const std::string& t) { return UpdateDependencies(t, {}); }},
      {"multi-line notes", "policy:\n  notes: short   # c\n  intents: {a: b}\n",
       "policy:\n  notes: |- # c\n    two\n    lines\n  intents: {a: b}\n",
       [](const std::string& t) { return UpdatePolicy(t, {}, std::nullopt, std::nullopt, std::string("two\nlines")); }},
      {"flow intents", "policy:\n  intents: {a: b}   # c\n", "policy:\n  intents: {a: b, c: \"true\"}   # c\n",
       [](const std::string& t) { return UpdatePolicy(t, {{"c", "true"}}, std::nullopt, std::nullopt, std::nullopt); }},
      {"block list replaced", "policy:\n  consumers:\n    may:   # c\n      - a\n      - b\n    may-not: [x]\n",
       "policy:\n  consumers:\n    may: # c\n      - z\n    may-not: [x]\n",
       [](const std::string& t) { return UpdatePolicy(t, {}, std::vector<std::string>{"z"}, std::nullopt, std::nullopt); }},
      // The policy's lists lose the comments they carried; the key keeps its own.
      {"flow list emptied", "policy:\n  consumers:\n    may: [a, b]   # c\n",
       "policy:\n  consumers:\n    may: []\n",
       [](const std::string& t) { return UpdatePolicy(t, {}, std::vector<std::string>{}, std::nullopt, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.edit(c.in);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(*out, c.want);
  }
}

// The tree that reading the manifest parsed serves the edit that follows,
// once: an edit changes it, so the next edit of the same bytes parses them
// again, and other bytes never get it.
TEST(EditLayout, AnEditTakesTheTreeItsReadKeptOnce) {
  const Agent carol = Owner("carol");
  ASSERT_TRUE(Parse(kAligned).has_value());
  auto first = AppendAgent(kAligned, carol);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("  - name: carol\n    role: owner\n"), std::string::npos) << *first;
  EXPECT_EQ(AppendAgent(kAligned, carol).value_or(""), *first);
  ASSERT_TRUE(Parse(kAligned).has_value());
  ASSERT_TRUE(Parse(kWide).has_value());
  EXPECT_EQ(AppendAgent(kAligned, carol).value_or(""), *first);
  EXPECT_EQ(RemoveAgent(kAligned, "bob").value_or(""), *RemoveAgent(kAligned, "bob"));
}

}  // namespace
}  // namespace modpact::manifest
