// The authoring commands as a user runs them: agent add, remove and list,
// export add and policy set change "pactmodule.yml" in place, keeping what
// they do not touch byte for byte, render the roster again when AGENTS.md
// holds it, and leave the file as it was whenever they refuse or fail.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;
using Words = std::vector<std::string>;

// A manifest written by hand: its comments and layout must survive.
const std::string kBase =
    "# The module.\n"
    "schema: 1\n"
    "module:\n"
    "  id: app # stable\n";

// Reads the manifest back from the sandbox so a test can compare it byte for byte with what was
// written; any rewrite, even of whitespace or a comment, makes that comparison fail.
std::string manifestOf(const Sandbox& sb) { return ReadFile(sb.Dir() + "/pactmodule.yml"); }

// One refused command for expectRefusals: the words passed to the program, the exact text expected
// on standard error, and the exit code expected.
struct Refusal {
  Words words;
  std::string err;
  int code;
};

// Each refusal in a sandbox of its own holding the manifest: nothing on
// standard output, the exact message and code, the file unchanged.
void expectRefusals(const std::string& manifest, const std::vector<Refusal>& cases) {
  // Each case gets a fresh Sandbox with the manifest written again, so a case that wrongly changed
  // the file cannot hide a fault in the next one.
  for (const auto& c : cases) {
    Sandbox sb;
    WriteFile(sb.Dir() + "/pactmodule.yml", manifest);
    Result r = sb.Run(c.words);
    // The printed word list labels every failed expectation, so a failure inside a long table of
    // cases names the command that caused it.
    const std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
    // Comparing the whole file, not just its validity, is what shows the refusal wrote nothing at
    // all.
    EXPECT_EQ(manifestOf(sb), manifest) << what;
  }
}

// The exact usage text that agent add prints on an unknown option or on -help. Flags appear in
// alphabetical order, each followed by its type where it takes a value, then a line of four spaces
// and a tab before the help. -contact and -scope show "value" because they repeat; -yes shows no
// type.
const std::string kAgentAddUsage =
    "Usage of agent add:\n"
    "  -card string\n    \tA2A Agent Card URL or file\n"
    "  -contact value\n    \tcomma-separated contact fields (repeatable)\n"
    "  -role string\n    \tagent role\n"
    "  -scope value\n    \towned path glob (repeatable)\n"
    "  -yes\n    \taccept inputs (no-op)\n";

// Each form must give the same bytes. "-role owner dan" works because the single-dash option comes
// before the name. The refusal table shows the same option after the name is read as a second
// positional word.
TEST(AgentAdd, OptionsBeforeOrAfterTheName) {
  const Words forms[] = {
      {"agent", "add", "dan", "--role", "owner"},
      {"agent", "add", "--role", "owner", "dan"},
      {"agent", "add", "dan", "--role=owner", "--yes"},
      {"agent", "add", "-role", "owner", "dan"},
      {"agent", "add", "-yes=true", "dan", "--role=owner"},
  };
  // A fresh sandbox per form, so each result is compared against kBase alone rather than against
  // the previous form's output.
  for (const auto& form : forms) {
    Sandbox sb;
    WriteFile(sb.Dir() + "/pactmodule.yml", kBase);
    Result r = sb.Run(form);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "added agent dan\n");
    EXPECT_EQ(r.err, "");
    // With no agents key, a block-style list is appended at the end of the file, after the
    // untouched hand-written lines and their comments.
    EXPECT_EQ(manifestOf(sb), kBase + "agents:\n  - name: dan\n    role: owner\n");
  }
}

// The options are given in a mixed order, with a contact first and the card between two scopes.
// The entry is still written as name, role, scope, card, contacts, while repeated scopes and
// contacts keep their command-line order.
TEST(AgentAdd, ScopesCardAndContactsInOrder) {
  Sandbox sb;
  // The existing flow-style entry and its trailing comment must survive; the new agent is appended
  // after it in block style.
  WriteFile(sb.Dir() + "/pactmodule.yml", kBase + "agents:\n  - {name: eve, role: spec}  # first\n");
  Result r = sb.Run({"agent", "add", "dan", "--contact", "intents=question|bug,kind=email,address=dan@example.com",
                     "--role", "owner", "--scope", "src/**", "--card", "cards/dan.json", "--scope", "docs/*.md",
                     "--contact", "intents=*,kind=pager,channel=#dan,x-level=2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added agent dan\n");
  // In each contact, intents are split on "|" into a list and the other fields follow in the order
  // given. Values YAML would not read back as the same string are quoted: '*' and '#dan' in single
  // quotes, "2" in double quotes so it stays a string.
  EXPECT_EQ(manifestOf(sb), kBase +
                                "agents:\n"
                                "  - {name: eve, role: spec}  # first\n"
                                "  - name: dan\n"
                                "    role: owner\n"
                                "    scope:\n"
                                "      - src/**\n"
                                "      - docs/*.md\n"
                                "    card: cards/dan.json\n"
                                "    contacts:\n"
                                "      - intents:\n"
                                "          - question\n"
                                "          - bug\n"
                                "        kind: email\n"
                                "        address: dan@example.com\n"
                                "      - intents:\n"
                                "          - '*'\n"
                                "        kind: pager\n"
                                "        channel: '#dan'\n"
                                "        x-level: \"2\"\n");
  // validate accepting the edited file shows that agent add wrote a valid manifest, not only the
  // expected text.
  EXPECT_EQ(sb.Run({"validate"}).code, 0);
}

// The manifest already holds dan, so the duplicate case can be refused. All other cases fail
// before the existing agents matter.
TEST(AgentAdd, Refusals) {
  expectRefusals(kBase + "agents:\n  - name: dan\n    role: owner\n",
                 {
                     {{"agent"}, "agent: expected add, remove, or list\n", 2},
                     {{"agent", "rename", "dan"}, "agent: unknown action rename\n", 2},
                     {{"agent", "add", "eve"}, "agent add: NAME and --role are required\n", 2},
                     {{"agent", "add", "", "--role", "owner"}, "agent add: NAME and --role are required\n", 2},
                     {{"agent", "add", "eve", "--role="}, "agent add: NAME and --role are required\n", 2},
                     {{"agent", "add", "eve", "bob", "--role", "owner"}, "agent add: NAME and --role are required\n", 2},
                     // A single-dash option after the name is one more positional word.
                     {{"agent", "add", "eve", "-role", "owner"}, "agent add: NAME and --role are required\n", 2},
                     {{"agent", "add", "eve", "--role"}, "agent add: --role needs a value\n", 2},
                     {{"agent", "add", "eve", "--rol", "owner"},
                      "flag provided but not defined: -rol\n" + kAgentAddUsage, 2},
                     {{"agent", "add", "-help"}, kAgentAddUsage, 2},
                     {{"agent", "add", "eve", "--role", "owner", "--contact", "intents=bug"},
                      "agent add: invalid --contact: intents and kind are required\n", 2},
                     {{"agent", "add", "eve", "--role", "owner", "--contact", "intents=bug,kind"},
                      "agent add: invalid --contact: expected key=value in \"kind\"\n", 2},
                     {{"agent", "add", "eve", "--role", "owner", "--contact", "intents=bug,kind=http,headers=a"},
                      "agent add: invalid --contact: unknown field headers\n", 2},
                     {{"agent", "add", "eve", "--role", "owner", "--contact", "intents=bug,kind=github-issue"},
                      "agent add: invalid --contact: agents[0].contacts[0].repo: required for contact kind "
                      "github-issue\n",
                      2},
                     {{"agent", "add", "dan", "--role", "spec"}, "agent add: agent dan already exists\n", 1},
                     // The changed manifest is validated before anything is written.
                     {{"agent", "add", "eve", "--role", "owner", "--scope", "../up", "--scope", "/abs"},
                      "agent add: agents[1].scope[0]: must be a relative path without ..\n"
                      "agents[1].scope[1]: must be a relative path without ..\n",
                      1},
                 });
}

// The case with no manifest runs outside expectRefusals, because the helper always writes one
// first.
TEST(AgentAdd, ManifestThatCannotBeChanged) {
  // Unreadable, invalid before the change, or not editable as a sequence.
  Sandbox sb;
  Result r = sb.Run({"agent", "add", "dan", "--role", "owner"});
  // A missing file is reported with code 2 and the open error, prefixed with the command name.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "agent add: open pactmodule.yml: no such file or directory\n");
  // agent add does not create a manifest when none exists.
  EXPECT_FALSE(testkit::Exists(sb.Dir() + "/pactmodule.yml"));

  // The manifest is validated before the edit. A module id that breaks the pattern refuses the
  // command with code 1, even though the new agent itself is valid.
  expectRefusals("schema: 1\nmodule:\n  id: Bad\n",
                 {{{"agent", "add", "dan", "--role", "owner"},
                   "agent add: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n", 1}});
  // A bare "agents:" is an empty list; a mapping is no list.
  expectRefusals(kBase + "agents: {}\n",
                 {{{"agent", "add", "dan", "--role", "owner"},
                   "agent add: yaml: line 5: agents: a sequence is required, found a mapping\n", 1}});
}

// Both dan entries go, along with the comment on the first one's line. The comment line above eve
// stays because it sits before eve's entry.
TEST(AgentRemove, EveryAgentOfTheName) {
  Sandbox sb;
  const std::string before = kBase +
                             "agents:\n"
                             "  - name: dan # one\n"
                             "    role: owner\n"
                             "  # Eve stays.\n"
                             "  - name: eve\n"
                             "    role: spec\n"
                             "  - name: dan\n"
                             "    role: support\n";
  WriteFile(sb.Dir() + "/pactmodule.yml", before);
  Result r = sb.Run({"agent", "remove", "dan"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "removed agent dan\n");
  EXPECT_EQ(manifestOf(sb), kBase + "agents:\n  # Eve stays.\n  - name: eve\n    role: spec\n");

  // An unknown name exits with 2, unlike a duplicate add, which exits with 1. With an unknown
  // option, the usage text is followed by the NAME-required message, since the parse stops before
  // the name is read.
  expectRefusals(before, {
                             {{"agent", "remove", "bob"}, "agent remove: not found\n", 2},
                             {{"agent", "remove"}, "agent remove: NAME is required\n", 2},
                             {{"agent", "remove", "dan", "eve"}, "agent remove: NAME is required\n", 2},
                             {{"agent", "remove", "--json", "dan"},
                              "flag provided but not defined: -json\nUsage of agent remove:\n  -yes\n    \taccept "
                              "inputs (no-op)\nagent remove: NAME is required\n",
                              2},
                         });
}

// Rows are sorted by name, whatever their order in the file. The "2 agent(s)" count goes to
// standard error, so standard output holds only the rows.
TEST(AgentList, SortedByNameInTextAndJSON) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml",
            kBase +
                "agents:\n"
                "  - name: zed\n"
                "    role: support\n"
                "    scope: [src/**, docs]\n"
                "    contacts:\n"
                "      - {intents: ['*'], kind: url, url: 'https://help.example.com/?a=1&b=<2>'}\n"
                "      - {intents: [bug], kind: email, address: z@example.com}\n"
                "  - name: amy\n"
                "    role: owner\n"
                "    trust: {accepts-external: false}\n");
  Result text = sb.Run({"agent", "list"});
  EXPECT_EQ(text.code, 0) << text.err;
  // Columns are separated by tabs: name, role, scopes joined by commas, contact count. amy has no
  // scope, so that column is empty between two tabs.
  EXPECT_EQ(text.out, "amy\towner\t\t0 contact(s)\nzed\tsupport\tsrc/**,docs\t2 contact(s)\n");
  EXPECT_EQ(text.err, "2 agent(s)\n");

  // Both -json and --json select JSON, as the later loop shows.
  Result json = sb.Run({"agent", "list", "-json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n"
            "  {\n"
            "    \"name\": \"amy\",\n"
            "    \"role\": \"owner\",\n"
            "    \"trust\": {\n"
            "      \"accepts-external\": false\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"zed\",\n"
            "    \"role\": \"support\",\n"
            "    \"scope\": [\n"
            "      \"src/**\",\n"
            "      \"docs\"\n"
            "    ],\n"
            "    \"contacts\": [\n"
            "      {\n"
            "        \"intents\": [\n"
            "          \"*\"\n"
            "        ],\n"
            "        \"kind\": \"url\",\n"
            "        \"url\": \"https://help.example.com/?a=1\\u0026b=\\u003c2\\u003e\"\n"
            "      },\n"
            "      {\n"
            "        \"address\": \"z@example.com\",\n"
            "        \"intents\": [\n"
            "          \"bug\"\n"
            "        ],\n"
            "        \"kind\": \"email\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]\n");
  // The count goes to standard error in JSON mode too, so standard output stays parseable JSON.
  EXPECT_EQ(json.err, "2 agent(s)\n");

  // Words left after the options end the command without a message.
  for (const Words& words : {Words{"agent", "list", "extra"}, Words{"agent", "list", "--json", "x"}}) {
    // Words left over after the options exit with code 2 and print nothing on either stream.
    Result r = sb.Run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// A missing file and a manifest without agents both exit with code 2. The second case prints its
// message only on standard error.
TEST(AgentList, NothingToList) {
  Sandbox sb;
  Result r = sb.Run({"agent", "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "agent list: open pactmodule.yml: no such file or directory\n");
  WriteFile(sb.Dir() + "/pactmodule.yml", kBase);
  r = sb.Run({"agent", "list", "--json"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "agent list: no agents declared\n");
}

// A dependency locked in the lock, whose cached manifest the roster reads.
void lockDependency(const Sandbox& sb, bool cached) {
  WriteFile(sb.Dir() + "/pactmodule.yml", kBase + "dependencies:\n  - {id: lib, git: \"file:///nowhere/lib.git\"}\n");
  WriteFile(sb.Dir() + "/pactmodule.lock",
            "schema: 1\n"
            "dependencies:\n"
            "    lib:\n"
            "        git: file:///nowhere/lib.git\n"
            "        ref: main\n"
            "        path: .\n"
            "        commit: 0123456789abcdef0123456789abcdef01234567\n"
            "        manifest: sha256:0000000000000000000000000000000000000000000000000000000000000000\n");
  // When cached is true, lib's manifest is placed in the cache where roster rendering reads it.
  // When false, the cache is missing, as in a fresh clone.
  if (cached) {
    WriteFile(sb.Dir() + "/.modpact/cache/lib/pactmodule.yml", "schema: 1\nmodule:\n  id: lib\n");
  }
}

// The block between the markers is replaced and the text around it is kept. A passing sync --check
// shows the new block matches what sync itself would render.
TEST(Authoring, RosterIsRenderedAgainWhenAgentsHoldsIt) {
  Sandbox sb;
  lockDependency(sb, true);
  const std::string agents = sb.Dir() + "/AGENTS.md";
  WriteFile(agents, "# Notes\n\n<!-- modpact:begin -->\nstale\n<!-- modpact:end -->\n\nKeep this.\n");
  // The contact is given so the rendered roster has content to check for "dan".
  Result r = sb.Run({"agent", "add", "dan", "--role", "owner", "--contact", "intents=*,kind=email,address=d@x.io"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string after = ReadFile(agents);
  EXPECT_TRUE(after.starts_with("# Notes\n\n<!-- modpact:begin -->\n")) << after;
  EXPECT_TRUE(after.ends_with("<!-- modpact:end -->\n\nKeep this.\n")) << after;
  EXPECT_EQ(after.find("stale"), std::string::npos);
  EXPECT_NE(after.find("dan"), std::string::npos);
  EXPECT_EQ(sb.Run({"sync", "--check"}).code, 0);

  // Without the block nothing is added to the file.
  Sandbox plain;
  lockDependency(plain, true);
  WriteFile(plain.Dir() + "/AGENTS.md", "# Notes\n");
  ASSERT_EQ(plain.Run({"export", "add", "npm", "@acme/app"}).code, 0);
  EXPECT_EQ(ReadFile(plain.Dir() + "/AGENTS.md"), "# Notes\n");
}

// One edit of each authoring command that refreshes the roster.
struct RosterEdit {
  // Command words that make one successful edit on a manifest set up by lockDependency.
  Words words;
  // Command name that prefixes the error messages, used both to check stderr and to label
  // failures.
  std::string label;
};
// One edit per authoring command, so each roster test covers agent add, export add and policy set
// alike.
const RosterEdit kRosterEdits[] = {
    {{"agent", "add", "dan", "--role", "owner"}, "agent add"},
    {{"export", "add", "npm", "@acme/app"}, "export add"},
    {{"policy", "set", "change=owner"}, "policy set"},
};

// The edit itself succeeds but re-rendering fails. The command exits with 1, the manifest is put
// back to its earlier bytes, and AGENTS.md is untouched.
TEST(Authoring, FailedRosterRefreshPutsTheManifestBack) {
  for (const auto& c : kRosterEdits) {
    Sandbox sb;
    lockDependency(sb, false);
    // The roster cannot read lib's cached manifest.
    WriteFile(sb.Dir() + "/.modpact/cache/lib/pactmodule.yml", "schema: [1\n");
    const std::string block = "<!-- modpact:begin -->\nold\n<!-- modpact:end -->\n";
    WriteFile(sb.Dir() + "/AGENTS.md", block);
    // Captured after lockDependency, so the comparison uses the manifest the command actually
    // started from.
    const std::string before = manifestOf(sb);
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    // The error starts with the command label, the dependency id and the cache path; only this
    // prefix is checked, not the parser's wording.
    EXPECT_TRUE(r.err.starts_with(c.label + ": lib: .modpact/cache/lib/pactmodule.yml: ")) << r.err;
    EXPECT_EQ(manifestOf(sb), before) << c.label;
    EXPECT_EQ(ReadFile(sb.Dir() + "/AGENTS.md"), block) << c.label;
  }
}

// Here a cache that is missing is treated differently from one that is broken. The edit stays, the
// roster is left as it was, and a warning explains what to run. The exit code is 0.
TEST(Authoring, AMissingCacheLeavesTheRosterWithAWarning) {
  // As in a fresh clone: the roster block is committed, lib's cache is not.
  for (const auto& c : kRosterEdits) {
    Sandbox sb;
    lockDependency(sb, false);
    const std::string block = "<!-- modpact:begin -->\nold\n<!-- modpact:end -->\n";
    WriteFile(sb.Dir() + "/AGENTS.md", block);
    const std::string before = manifestOf(sb);
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 0) << c.label << r.err;
    EXPECT_EQ(r.err,
              "warning: roster not refreshed: the caches of lib are missing; run modpact fetch, then modpact sync\n")
        << c.label;
    // The success line is still printed on standard output beside the warning.
    EXPECT_NE(r.out, "") << c.label;
    EXPECT_NE(manifestOf(sb), before) << c.label;
    EXPECT_EQ(ReadFile(sb.Dir() + "/AGENTS.md"), block) << c.label;
  }
}

// With no exports key, one is added under module, indented to sit within it. '@acme/lib' is quoted
// because a plain YAML scalar cannot start with "@".
TEST(ExportAdd, AppendsAndRefusesTheSameExportTwice) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kBase);
  Result r = sb.Run({"export", "add", "npm", "@acme/lib"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added npm export @acme/lib\n");
  const std::string once = kBase + "  exports:\n    - ecosystem: npm\n      name: '@acme/lib'\n";
  EXPECT_EQ(manifestOf(sb), once);

  // Adding the same ecosystem and name again is refused with code 1, and the file keeps the single
  // entry.
  r = sb.Run({"export", "add", "npm", "@acme/lib"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "export add: export npm @acme/lib already exists\n");
  EXPECT_EQ(manifestOf(sb), once);

  // Another path is another export; an ecosystem that no adapter serves is
  // taken as it is.
  r = sb.Run({"export", "add", "--path", "pkg", "npm", "@acme/lib"});
  EXPECT_EQ(r.code, 0) << r.err;
  // --yes after the positionals is accepted, and an ecosystem with no adapter is still written.
  r = sb.Run({"export", "add", "bower", "acme-lib", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added bower export acme-lib\n");
  EXPECT_EQ(manifestOf(sb), once +
                                "    - ecosystem: npm\n      name: '@acme/lib'\n      path: pkg\n"
                                "    - ecosystem: bower\n      name: acme-lib\n");
}

// The only action is add. A trailing --path with no value gives the same required message, unlike
// agent add's "needs a value".
TEST(ExportAdd, Refusals) {
  const std::string required = "export add: ECOSYSTEM and NAME are required\n";
  // The path check reports index 0 because the refused export would be the first, and it exits
  // with 1 like other validation failures.
  expectRefusals(kBase, {
                            {{"export"}, "export: expected add\n", 2},
                            {{"export", "remove", "npm", "x"}, "export: expected add\n", 2},
                            {{"export", "add", "npm"}, required, 2},
                            {{"export", "add", "npm", "x", "y"}, required, 2},
                            {{"export", "add", "", "x"}, required, 2},
                            {{"export", "add", "npm", "x", "--path"}, required, 2},
                            {{"export", "add", "npm", "x", "--notes", "n"},
                             "flag provided but not defined: -notes\nUsage of export add:\n  -path string\n    "
                             "\tpath within module\n  -yes\n    \taccept inputs (no-op)\n" +
                                 required,
                             2},
                            {{"export", "add", "npm", "x", "--path", "../up"},
                             "export add: module.exports[0].path: must be a relative path without ..\n", 1},
                        });
  // A key with no value is an empty list.
  Sandbox bare;
  // "exports:" with nothing after it is null and is taken as an empty list; the new entry goes
  // under it at list indentation.
  WriteFile(bare.Dir() + "/pactmodule.yml", kBase + "  exports:\n");
  Result added = bare.Run({"export", "add", "npm", "x"});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(manifestOf(bare), kBase + "  exports:\n    - ecosystem: npm\n      name: x\n");
}

// Each part of policy keeps its style. The flow intents mapping gains a key in flow style, and the
// flow may list is replaced in flow style. The block may-not list is replaced in block style.
TEST(PolicySet, MappingsListsAndNotes) {
  Sandbox sb;
  const std::string before = kBase +
                             "policy:\n"
                             "  intents: {question: support}\n"
                             "  consumers:\n"
                             "    may: [read-surface]\n"
                             "    may-not:\n"
                             "      - release\n";
  WriteFile(sb.Dir() + "/pactmodule.yml", before);
  // "read-surface, ask" is split on commas with spaces trimmed. The count in the message counts
  // mappings given, not intents in the file.
  Result r = sb.Run({"policy", "set", "change=owner", "--may", "read-surface, ask", "--may-not", "commit"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "updated policy (1 intent mapping(s))\n");
  EXPECT_EQ(manifestOf(sb), kBase +
                                "policy:\n"
                                "  intents: {question: support, change: owner}\n"
                                "  consumers:\n"
                                "    may: [read-surface, ask]\n"
                                "    may-not:\n"
                                "      - commit\n");

  // A later mapping of the same intent wins; a role may hold "=".
  r = sb.Run({"policy", "set", "bug=owner", "bug=a=b", "--notes="});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "updated policy (2 intent mapping(s))\n");
  EXPECT_EQ(manifestOf(sb), kBase +
                                "policy:\n"
                                "  intents: {question: support, change: owner, bug: a=b}\n"
                                "  consumers:\n"
                                "    may: [read-surface, ask]\n"
                                "    may-not:\n"
                                "      - commit\n"
                                "  notes: \"\"\n");
}

// An empty --may clears the list. "," gives two empty items, so splitting keeps empty pieces but
// an empty value yields none.
TEST(PolicySet, EmptyListsAndListsOfEmptyItems) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kBase + "policy:\n  consumers:\n    may: [ask]\n    may-not: [commit]\n");
  ASSERT_EQ(sb.Run({"policy", "set", "--may=", "--may-not=,"}).code, 0);
  EXPECT_EQ(manifestOf(sb), kBase + "policy:\n  consumers:\n    may: []\n    may-not: [\"\", \"\"]\n");
}

// Without a policy key, a block is appended at the end of the file. Keys added later go after
// existing ones in block style.
TEST(PolicySet, WithoutAPolicyTheBlockIsAddedAtTheEnd) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", kBase);
  ASSERT_EQ(sb.Run({"policy", "set", "--notes", "ask first"}).code, 0);
  EXPECT_EQ(manifestOf(sb), kBase + "policy:\n  notes: ask first\n");
  ASSERT_EQ(sb.Run({"policy", "set", "incident=oncall"}).code, 0);
  EXPECT_EQ(manifestOf(sb), kBase + "policy:\n  notes: ask first\n  intents:\n    incident: oncall\n");
}

// Whether an option was given is what the parser read: the word "--may"
// standing as the value of --notes is a note, and the consumer lists stay.
TEST(PolicySet, OptionPresenceComesFromTheParser) {
  const std::string before = kBase + "policy:\n  consumers:\n    may: [ask]\n";
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", before);
  // --notes takes the next word as its value even though it looks like an option, so only notes is
  // added and may stays [ask].
  Result r = sb.Run({"policy", "set", "--notes", "--may"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(manifestOf(sb), before + "  notes: --may\n");

  // A single-dash option before the mappings is an option like any other.
  Sandbox single;
  WriteFile(single.Dir() + "/pactmodule.yml", before);
  // -may before the first mapping replaces may. intents, missing before, is appended as a block
  // mapping.
  r = single.Run({"policy", "set", "-may", "read-surface", "change=owner"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(manifestOf(single), kBase + "policy:\n  consumers:\n    may: [read-surface]\n  intents:\n    change: owner\n");
}

// Every refused case leaves the manifest unchanged. --may with no value counts as no option, so it
// gets the general message. With an unknown option, the usage text comes before that message.
TEST(PolicySet, Refusals) {
  const std::string expected = "policy set: expected INTENT=ROLE mappings or --may/--may-not/--notes\n";
  expectRefusals(kBase + "policy:\n  intents: {question: owner}\n",
                 {
                     {{"policy"}, "policy: expected set\n", 2},
                     {{"policy", "get"}, "policy: expected set\n", 2},
                     {{"policy", "set"}, expected, 2},
                     {{"policy", "set", "--yes"}, expected, 2},
                     {{"policy", "set", "--may"}, expected, 2},
                     {{"policy", "set", "--owner", "x"},
                      "flag provided but not defined: -owner\n"
                      "Usage of policy set:\n"
                      "  -may string\n    \tcomma-separated allowed consumer actions\n"
                      "  -may-not string\n    \tcomma-separated forbidden consumer actions\n"
                      "  -notes string\n    \tpolicy notes\n"
                      "  -yes\n    \taccept inputs (no-op)\n" +
                          expected,
                      2},
                     {{"policy", "set", "change"}, "policy set: invalid mapping \"change\"\n", 2},
                     {{"policy", "set", "change=owner", "=owner"}, "policy set: invalid mapping \"=owner\"\n", 2},
                     {{"policy", "set", "change="}, "policy set: invalid mapping \"change=\"\n", 2},
                     // After the first mapping a single-dash word is a mapping too.
                     {{"policy", "set", "change=owner", "-may", "ask"}, "policy set: invalid mapping \"-may\"\n", 2},
                 });
}

}  // namespace
}  // namespace modpact::e2e
