// The built-in field reference: its layout (one section per field path in a
// fixed order, each with the same items), the known-value tables, and how
// explain finds a section.
#include "internal/cli/reference.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/all/all.h"

namespace modpact::cli {
namespace {

using Lines = std::vector<std::string>;

const Lines kPaths = {
    "schema", "module", "agents", "policy", "settings", "dependencies", "module.id", "module.name",
    "module.description", "module.languages", "module.surface", "module.repository", "module.moved-to",
    "module.docs", "module.release", "module.exports", "module.moved-to.git", "module.moved-to.path",
    "module.moved-to.notes", "module.release.channel", "module.release.tags", "module.release.notes",
    "module.exports[].ecosystem", "module.exports[].name", "module.exports[].path", "module.exports[].notes",
    "agents[].name", "agents[].role", "agents[].scope", "agents[].card", "agents[].description",
    "agents[].contacts", "agents[].trust", "agents[].contacts[].intents", "agents[].contacts[].kind",
    "agents[].contacts[].note", "agents[].contacts[].url", "agents[].contacts[].skill",
    "agents[].contacts[].address", "agents[].contacts[].subject-prefix", "agents[].contacts[].repo",
    "agents[].contacts[].labels", "agents[].contacts[].template", "agents[].contacts[].project",
    "agents[].contacts[].organization", "agents[].contacts[].issue-type", "agents[].contacts[].channel",
    "agents[].contacts[].handle", "agents[].contacts[].server", "agents[].contacts[].method",
    "agents[].contacts[].headers", "agents[].contacts[].content-type", "agents[].contacts[].body",
    "agents[].contacts[].command", "agents[].contacts[].args", "agents[].contacts[].stdin",
    "agents[].trust.signatures", "agents[].trust.accepts-external", "agents[].trust.jwks", "agents[].trust.keys",
    "agents[].trust.origins", "agents[].trust.jwks-max-age", "policy.intents", "policy.consumers",
    "policy.contact-budget", "policy.notes", "policy.consumers.may", "policy.consumers.may-not",
    "settings.vendor-dir", "settings.sync-targets", "settings.organisation", "settings.contact",
    "settings.contact.allow-http", "settings.contact.allow-exec", "dependencies[].id", "dependencies[].git",
    "dependencies[].ref", "dependencies[].path", "dependencies[].track", "dependencies[].wire",
    "dependencies[].vendor", "dependencies[].require", "dependencies[].require.commits",
    "dependencies[].require.signers", "dependencies[].require.cards", "dependencies[].require.card-origin",
    "dependencies[].vendor.mode", "dependencies[].vendor.path", "dependencies[].vendor.recursive",
};

Lines splitLines(std::string_view text) {
  Lines out;
  for (size_t start = 0; start < text.size();) {
    size_t at = text.find('\n', start);
    if (at == std::string_view::npos) at = text.size();
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

std::string section(std::string_view path) {
  auto s = referenceSection(path);
  EXPECT_TRUE(s.has_value()) << path;
  return s ? s->Markdown : "";
}

// The rows of the tables of a section: each table as its header line and
// the first cells of its rows.
struct Table {
  std::string header;
  Lines first;
};
std::vector<Table> tables(std::string_view markdown) {
  std::vector<Table> out;
  bool inTable = false;
  for (const std::string& line : splitLines(markdown)) {
    if (!line.starts_with("|")) {
      inTable = false;
      continue;
    }
    if (!inTable) {
      out.push_back({line, {}});
      inTable = true;
      continue;
    }
    if (line.starts_with("|---")) continue;
    std::string cell = line.substr(2, line.find(" |", 1) - 2);
    out.back().first.push_back(cell);
  }
  return out;
}

TEST(FieldReference, LayoutAndSections) {
  const Lines lines = splitLines(FieldReference());
  ASSERT_GT(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("<!--") && lines[0].ends_with("-->")) << lines[0];
  EXPECT_NE(lines[0].find("do not edit by hand"), std::string::npos);
  EXPECT_EQ(lines[1], "# Manifest field reference");

  Lines headings;
  for (const std::string& line : lines) {
    if (line.starts_with("## `")) headings.push_back(line.substr(4, line.size() - 5));
  }
  EXPECT_EQ(headings, kPaths);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "## Extension fields"), 1);

  const Lines items = {"- Type: ", "- Default: ", "- Allowed values: ", "- Normative source: ", "- Example: "};
  for (const std::string& path : kPaths) {
    const Lines s = splitLines(section(path));
    ASSERT_GE(s.size(), 10u) << path;
    EXPECT_EQ(s[0], "## `" + path + "`");
    EXPECT_EQ(s[1], "");
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_TRUE(s[2 + i].starts_with(items[i]) && s[2 + i].size() > items[i].size()) << path << ": " << s[2 + i];
    }
    EXPECT_TRUE(s[3 + items.size()] == "Behavior and consequence:") << path;
    EXPECT_FALSE(s[4 + items.size()].empty() && s.size() == 5 + items.size()) << path << ": no prose";
    const std::string& type = s[2];
    EXPECT_TRUE(type.ends_with(", required") || type.ends_with(", optional") ||
                type.ends_with(", required within moved-to"))
        << path << ": " << type;
  }
}

TEST(FieldReference, KnownValueTables) {
  const std::string known = "| Known value | What the tool does | Consequence of changing it | Unknown value |";
  const Lines intents = {"\"question\"", "\"change\"", "\"bug\"", "\"review\"", "\"incident\"", "\"*\""};
  const Lines roles = {"\"owner\"", "\"maintainer\"", "\"spec\"", "\"reviewer\"", "\"support\""};
  const Lines actions = {"\"read-surface\"", "\"ask\"", "\"open-issue\", \"propose-change\"",
                         "\"commit\", \"edit-spec\", \"release\""};
  struct Case {
    std::string path;
    std::vector<Table> want;
  } cases[] = {
      {"module.languages",
       {{known,
         {"\"typescript\"", "\"python\"", "\"go\"",
          "\"rust\", \"swift\", \"dart\", \"ruby\", \"php\", \"elixir\", \"haskell\", \"zig\", \"clojure\", "
          "\"nix\""}}}},
      {"module.exports[].ecosystem",
       {{known,
         {"\"npm\"", "\"pypi\"", "\"golang\"",
          "\"cargo\", \"swift\", \"pub\", \"gem\", \"composer\", \"hex\", \"hackage\", \"zig\", \"clojure\", "
          "\"nix\"",
          "\"cmake\", \"maven\", \"nuget\", \"meson\""}}}},
      {"agents[].role", {{known, roles}}},
      {"agents[].contacts[].intents", {{known, intents}}},
      {"policy.intents", {{known, intents}, {known, roles}}},
      {"policy.consumers.may", {{known, actions}}},
      {"policy.consumers.may-not", {{known, actions}}},
      {"dependencies[].track",
       {{"| Value | What the tool does | Consequence of changing it | Unknown value |",
         {"\"locked\"", "\"floating\""}}}},
      {"agents[].contacts[].kind",
       {{"| Kind | Allowed kind-specific keys | Driver or instruction | Consequence of changing it | Unknown kind |",
         {"\"a2a\"", "\"email\"", "\"github-issue\"", "\"gitlab-issue\"", "\"gitea-issue\"", "\"bitbucket-issue\"",
          "\"azure-boards\"", "\"http\"", "\"exec\"", "\"jira\"",
          "\"mattermost\", \"slack\", \"discord\", \"telegram\", \"teams\"", "\"url\""}}}},
  };
  size_t withTables = 0;
  for (const std::string& path : kPaths) {
    auto got = tables(section(path));
    auto it = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return c.path == path; });
    if (it == std::end(cases)) {
      EXPECT_TRUE(got.empty()) << path << " has a table";
      continue;
    }
    ++withTables;
    ASSERT_EQ(got.size(), it->want.size()) << path;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].header, it->want[i].header) << path;
      EXPECT_EQ(got[i].first, it->want[i].first) << path;
    }
  }
  EXPECT_EQ(withTables, std::size(cases));
}

// The ecosystems table lists exactly the keys that adapters serve: every
// key in it is one of them, and every registered adapter's key is in it.
TEST(FieldReference, EcosystemTableNamesTheServedKeys) {
  std::vector<std::string> keys;
  const std::vector<Table> ecosystems = tables(section("module.exports[].ecosystem"));
  ASSERT_EQ(ecosystems.size(), 1u);
  for (const std::string& cell : ecosystems[0].first) {
    // The cell lists its keys in double quotes, separated by ", ".
    for (size_t at = cell.find('"'); at != std::string::npos; at = cell.find('"', at)) {
      size_t end = cell.find('"', at + 1);
      ASSERT_NE(end, std::string::npos) << cell;
      keys.push_back(cell.substr(at + 1, end - at - 1));
      at = end + 1;
    }
  }
  for (const std::string& key : keys) {
    EXPECT_EQ(adapters::Verification(key), "verified") << key << " is served by no adapter";
  }
  EXPECT_EQ(keys.size(), 17u);
  for (const auto& a : adapters::All()) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), a->Ecosystem()), keys.end()) << a->Ecosystem();
  }
}

TEST(ReferenceSection, ListMarksMayBeWrittenOrLeftOut) {
  struct Case {
    std::string word, path;
  } cases[] = {
      {"agents.contacts.kind", "agents[].contacts[].kind"},
      {"agents[].contacts.kind", "agents[].contacts[].kind"},
      {"agents.contacts[].kind", "agents[].contacts[].kind"},
      {"agents[].contacts[].kind", "agents[].contacts[].kind"},
      {"agents[]", "agents"},
      {"module", "module"},
      {"[]module[].id[]", "module.id"},
      {"settings.contact.allow-exec", "settings.contact.allow-exec"},
      {"dependencies.vendor.recursive", "dependencies[].vendor.recursive"},
  };
  for (const auto& c : cases) {
    auto s = referenceSection(c.word);
    ASSERT_TRUE(s.has_value()) << c.word;
    EXPECT_EQ(s->Path, c.path) << c.word;
    EXPECT_TRUE(s->Markdown.starts_with("## `" + c.path + "`\n")) << c.word;
    EXPECT_TRUE(s->Markdown.ends_with("\n") && !s->Markdown.ends_with("\n\n")) << c.word;
  }
  for (std::string_view word : {"module.nonexistent", "Module", "", "module.", "Extension fields"}) {
    EXPECT_FALSE(referenceSection(word).has_value()) << word;
  }
}

TEST(ReferenceSection, SectionsEndAtTheNextHeadingAndTheLastAtTheEnd) {
  std::string module = section("module");
  EXPECT_EQ(module.find("## `", 1), std::string::npos);
  EXPECT_EQ(module.find("module.id: must"), std::string::npos);

  std::string last = section("dependencies[].vendor.recursive");
  EXPECT_NE(last.find("\n## Extension fields\n"), std::string::npos);
  EXPECT_NE(last.find("Authoring guide for owners:"), std::string::npos);
  std::string rest(FieldReference().substr(FieldReference().find("## `dependencies[].vendor.recursive`")));
  while (rest.ends_with('\n')) rest.pop_back();
  EXPECT_EQ(last, rest + "\n");
}

}  // namespace
}  // namespace modpact::cli
