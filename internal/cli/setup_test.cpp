// The steps of setup: detection, names, the plan, and the minimal edits of
// the files that users and harnesses own.
#include "internal/cli/setup.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/jsonmerge.h"
#include "internal/support/json/json.h"
#include "internal/testing/testing.h"
#include "internal/version/version.h"

namespace modpact::cli::detail {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const support::json::Value kEntry = support::json::Value::object({{"args", {"mcp"}}, {"command", "modpact"}});
const std::string kCompact = R"({"args":["mcp"],"command":"modpact"})";

// The text of a result, or of its error.
template <typename T>
std::string textOf(const support::Result<T>& r) {
  if (r) return *r;
  return "error: " + r.error().Text();
}

// Each case starts with the file removed, so no case sees another's bytes. The successes show that
// an edit keeps everything around the entry: a one-line file gets a compact insert, a multi-line
// file gets the entry on its own indented line, and a value already equal to the entry, however it
// is formatted, comes back unchanged.
TEST(MergeJSONConfig, EditsOnlyTheEntry) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nullopt: no file
    std::vector<std::string> table;
    std::string want;                   // the new bytes, or "error: " and the message
  };
  // 10050 opening brackets followed by 10050 closing ones. The nesting case appends this after the
  // table name and expects a parse refusal, while the 5000-deep value in another case is replaced
  // without error.
  const std::string deep = std::string(10050, '[') + std::string(10050, ']');
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {"mcpServers"}, "{\n  \"mcpServers\": {\"modpact\":" + kCompact + "}\n}\n"},
      {"one line", R"({"a":1})", {"mcpServers"}, R"({"a":1,"mcpServers":{"modpact":)" + kCompact + "}}"},
      {"one line with blanks", "{ \"a\": 1 }\n", {"mcpServers"},
       "{ \"a\": 1 ,\"mcpServers\":{\"modpact\":" + kCompact + "}}\n"},
      {"another server on its own line",
       "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  }\n}\n", {"mcpServers"},
       "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n    \"modpact\": " + kCompact + "\n  }\n}\n"},
      {"empty server table in a multi-line file", "{\n  \"mcpServers\": {},\n  \"b\": true\n}\n", {"mcpServers"},
       "{\n  \"mcpServers\": {\n    \"modpact\": " + kCompact + "\n  },\n  \"b\": true\n}\n"},
      {"another value", R"({"mcpServers": {"modpact": {"command":"old"}, "z": 1}})", {"mcpServers"},
       R"({"mcpServers": {"modpact": )" + kCompact + R"(, "z": 1}})"},
      {"the value in another formatting", "{\"mcpServers\":{\"modpact\":{\n \"command\" : \"modpact\",\n \"args\":[ \"mcp\" ]}}}",
       {"mcpServers"}, "{\"mcpServers\":{\"modpact\":{\n \"command\" : \"modpact\",\n \"args\":[ \"mcp\" ]}}}"},
      {"a name written with escapes", R"({"mcp\u0053ervers": {"x": "}{]["}})", {"mcpServers"},
       R"({"mcp\u0053ervers": {"x": "}{][","modpact":)" + kCompact + "}}"},
      {"nested table path missing", "{}", {"mcp", "servers"},
       "{\n  \"mcp\": {\"servers\":{\"modpact\":" + kCompact + "}}\n}"},
      {"nested table path present", "{\"mcp\": {\"servers\": {}}}", {"mcp", "servers"},
       "{\"mcp\": {\"servers\": {\n      \"modpact\": " + kCompact + "\n    }}}"},
      {"byte-order mark kept", "\xEF\xBB\xBF{}", {"mcpServers"},
       "\xEF\xBB\xBF{\n  \"mcpServers\": {\"modpact\":" + kCompact + "}\n}"},
      {"deep value replaced", R"({"mcpServers":{"modpact":)" + std::string(5000, '[') + std::string(5000, ']') + "}}",
       {"mcpServers"}, R"({"mcpServers":{"modpact":)" + kCompact + "}}"},
      // Refusals: nothing that the edit cannot place safely.
      {"empty file", "", {"mcpServers"}, "error: invalid JSON: "},
      {"comments", "{\n  // servers\n  \"servers\": {}\n}\n", {"servers"}, "error: invalid JSON: "},
      {"array", "[]", {"mcpServers"}, "error: invalid JSON: the document is an array, not an object"},
      {"number", "12", {"mcpServers"}, "error: invalid JSON: the document is a number, not an object"},
      {"null", "null", {"mcpServers"}, "error: mcpServers.modpact must be an object"},
      {"table is a list", R"({"servers": []})", {"servers"}, "error: modpact must be an object"},
      {"table is a string", R"({"mcpServers": "x"})", {"mcpServers"}, "error: modpact must be an object"},
      {"table is null", R"({"mcpServers": null})", {"mcpServers"}, "error: modpact must be an object"},
      {"nesting past the reader's bound", R"({"mcpServers":)" + deep, {"mcpServers"}, "error: invalid JSON: "},
      {"table named twice", R"({"mcpServers": {}, "mcpServers": {"a": 1}})", {"mcpServers"},
       "error: duplicate member \"mcpServers\""},
      // The last member is the one harnesses read: even when it holds the
      // value, the first would be the one edited.
      {"entry named twice", R"({"mcpServers": {"modpact": {"command": "old"}, "modpact": )" + kCompact + "}}",
       {"mcpServers"}, "error: duplicate member \"modpact\""},
  };
  // One folder serves every case. The remove below means that a nullopt case really plans against
  // a missing file, not one left behind by the case before it.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "config.json";
    fs::remove(file);
    if (c.before) WriteFile(file, *c.before);
    // The result is only the planned bytes (or an error). The check at the end of the loop
    // confirms the call leaves the file on disk as it was.
    const std::string got = textOf(mergeJSONConfig(file, c.table, kEntry));
    // A want of exactly "error: invalid JSON: " is 21 characters: 7 for "error: " plus 14 for
    // "invalid JSON: ". Such a want checks only the prefix, because the parser's own message
    // follows and is not pinned; any longer want is compared whole.
    if (c.want.starts_with("error: invalid JSON: ") && c.want.size() == 21) {
      EXPECT_TRUE(got.starts_with(c.want)) << got;
      EXPECT_GT(got.size(), c.want.size()) << "the parser's message follows";
    } else {
      EXPECT_EQ(got, c.want);
    }
    // Only cases that wrote a file can compare its bytes afterwards; a nullopt case has nothing on
    // disk to check.
    if (c.before) {
      EXPECT_EQ(ReadFile(file), *c.before) << "planning writes nothing";
    }
  }
}

// A folder at the config path makes the read fail. The error comes back as "read PATH: is a
// directory" with nothing added, unlike the other refusals in the JSON edit.
TEST(MergeJSONConfig, ReadErrorComesBackUnchanged) {
  TempDir dir;
  fs::create_directories(dir / "config.json");
  EXPECT_EQ(textOf(mergeJSONConfig(dir / "config.json", {"mcpServers"}, kEntry)),
            "error: read " + dir.path() + "/config.json: is a directory");
}

// scanJSONValue skips leading white space and gives the position just past one value. For `"a\"b"
// x` the string spans bytes 0 to 5, so the answer is 6. For " 12.5e3 ," the number spans bytes 1
// to 6, so the answer is 7. Brackets and braces inside strings never count toward nesting.
TEST(JSONScans, BoundsAndErrors) {
  struct Case {
    std::string doc;
    size_t pos;
    std::string want;  // the position after the value, or the error
  };
  for (const auto& c : std::vector<Case>{
           {R"("a\"b" x)", 0, "6"},
           {R"("abc)", 0, "error: unterminated JSON string"},
           {R"( {"a":["}",{"b":[]}]} ,)", 0, "21"},
           {R"([1,[2,"]"],3])", 0, "13"},
           {"[1,[2]", 0, "error: unterminated JSON value"},
           {" 12.5e3 ,", 0, "7"},
           {" true\n}", 0, "5"},
           {"   ", 0, "error: missing JSON value"},
       }) {
    SCOPED_TRACE(c.doc);
    auto got = scanJSONValue(c.doc, c.pos, c.doc.size());
    EXPECT_EQ(got ? std::to_string(*got) : "error: " + got.error().Text(), c.want);
  }

  // The bound passed is the index of the closing brace. Only top-level members are matched, so
  // "c", which sits inside "b", is reported as not found rather than as an error.
  const std::string obj = R"({ "a" : 1 , "b": {"c": 2} })";
  auto b = findJSONProperty(obj, 0, obj.size() - 1, "b");
  ASSERT_TRUE(b && b->found);
  EXPECT_EQ(obj.substr(b->start, b->end - b->start), R"({"c": 2})");
  auto none = findJSONProperty(obj, 0, obj.size() - 1, "c");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);
  // The colon after "a" is missing, so the object cannot be walked and the edit refuses it.
  const std::string bad = R"({"a" 1})";
  EXPECT_EQ(textOf(upsertJSON(bad, 0, bad.size(), {"x"}, 0, kEntry)), "error: invalid JSON object");
}

TEST(ManagedTextFile, SplicesOnlyItsBlock) {
  const std::string block = "<!-- b -->\nnew\n<!-- e -->\n";
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string want;
  };
  // When an existing block is replaced, the line feed after its end marker is consumed along with
  // the block. So "a\n<!-- b -->\nold\n<!-- e -->\nz\n" becomes "a\n" + block + "z\n", with no
  // blank line added. An end marker with no begin marker before it counts as partial.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, block},
      {"empty file", "", block},
      {"no final line feed", "# Notes", "# Notes\n\n" + block},
      {"final line feed", "# Notes\n", "# Notes\n\n" + block},
      {"CRLF lines", "a\r\nb\r\n", "a\r\nb\r\n\n" + block},
      {"block in place", "a\n<!-- b -->\nold\n<!-- e -->\nz\n", "a\n" + block + "z\n"},
      {"block at the end without a line feed", "a\n<!-- b -->old<!-- e -->", "a\n" + block},
      {"second blocks stay", "<!-- b -->1<!-- e -->\n<!-- b -->2<!-- e -->\n", block + "<!-- b -->2<!-- e -->\n"},
      {"only the end marker", "x <!-- e -->\n", "error: NOTES.md has a partial modpact setup block"},
      {"only the begin marker", "<!-- b -->\n", "error: NOTES.md has a partial modpact setup block"},
      {"end before begin", "<!-- e -->\n<!-- b -->\n", "error: NOTES.md has a partial modpact setup block"},
  };
  TempDir dir;
  const std::string file = dir / "docs/NOTES.md";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.before) WriteFile(file, *c.before);
    // The refusal names only the file's base name, NOTES.md, not the folder path.
    EXPECT_EQ(textOf(managedTextFile(file, "<!-- b -->", "<!-- e -->", block)), c.want);
  }
}

// Ids and display names match in any case once white space is trimmed. Repeats, whether given by
// id or by display name, keep their first place. The first unknown name stops resolution, and it
// is quoted as given, untrimmed and with its quotes escaped. "claude" alone matches neither an id
// nor a display name.
TEST(ResolveHarnessNames, IdsOrDisplayNamesInTheOrderGiven) {
  struct Case {
    std::vector<std::string> names;
    std::string want;  // display names joined by "|", or the error
  };
  for (const auto& c : std::vector<Case>{
           {{"copilot", "CLAUDE-CODE"}, "GitHub Copilot|Claude Code"},
           {{" Codex ", "gemini cli", "GitHub Copilot", "\tcursor\n"}, "Codex|Gemini CLI|GitHub Copilot|Cursor"},
           {{"copilot", "copilot", "github copilot"}, "GitHub Copilot"},
           {{"opencode", "hermes agent", "OpenClaw"}, "OpenCode|Hermes Agent|OpenClaw"},
           {{"vim"}, "error: unknown harness \"vim\""},
           {{"", "codex"}, "error: unknown harness \"\""},
           {{"codex", " cl\"aude "}, "error: unknown harness \" cl\\\"aude \""},
           {{"claude"}, "error: unknown harness \"claude\""},
       }) {
    auto got = resolveHarnessNames(c.names);
    std::string text;
    if (!got) {
      text = "error: " + got.error().Text();
    } else {
      for (const auto& n : *got) text += (text.empty() ? "" : "|") + n;
    }
    EXPECT_EQ(text, c.want);
  }
}

// Each marker is tried alone, in a fresh folder, in four forms. A broken link finds nothing
// because links are followed, so the marker's target must exist.
TEST(DetectHarnesses, EveryMarkerOfTheTable) {
  struct Marker {
    std::string path;
    std::string harness;
  };
  const std::vector<Marker> repository = {
      {".claude", "Claude Code"}, {"CLAUDE.md", "Claude Code"}, {".codex", "Codex"}, {".cursor", "Cursor"},
      {".cursorrules", "Cursor"}, {".github/copilot-instructions.md", "GitHub Copilot"},
      {".github/agents", "GitHub Copilot"}, {".vscode/mcp.json", "GitHub Copilot"}, {".gemini", "Gemini CLI"},
      {"GEMINI.md", "Gemini CLI"}, {".opencode", "OpenCode"}, {"opencode.json", "OpenCode"},
      {"opencode.jsonc", "OpenCode"}, {".hermes", "Hermes Agent"}, {".openclaw", "OpenClaw"},
  };
  const std::vector<Marker> home = {
      {".claude", "Claude Code"}, {".codex", "Codex"}, {".cursor", "Cursor"}, {".copilot", "GitHub Copilot"},
      {".config/github-copilot", "GitHub Copilot"}, {".gemini", "Gemini CLI"}, {".config/opencode", "OpenCode"},
      {".hermes", "Hermes Agent"}, {".openclaw", "OpenClaw"},
  };
  enum Kind { File, Folder, LinkToFile, BrokenLink };
  for (Kind kind : {File, Folder, LinkToFile, BrokenLink}) {
    for (bool inHome : {false, true}) {
      for (const Marker& m : inHome ? home : repository) {
        // The kind prints as its enum number, not its name.
        SCOPED_TRACE(::testing::Message() << m.path << " kind " << kind << (inHome ? " in home" : " in repository"));
        TempDir dir;
        const std::string at = dir / m.path;
        fs::create_directories(fs::path(at).parent_path());
        if (kind == File) WriteFile(at, "x");
        if (kind == Folder) fs::create_directories(at);
        if (kind == LinkToFile) {
          WriteFile(dir / "target", "x");
          fs::create_symlink(dir / "target", at);
        }
        if (kind == BrokenLink) fs::create_symlink(dir / "nothing", at);
        const std::vector<std::string> want =
            kind == BrokenLink ? std::vector<std::string>{} : std::vector<std::string>{m.harness};
        // For a home marker, the repository root is dir/repo, which is never created, so the
        // repository list must stay empty. For a repository marker, an empty home examines no home
        // markers.
        Detected got = inHome ? detectHarnesses(dir / "repo", dir.path()) : detectHarnesses(dir.path(), "");
        EXPECT_EQ(inHome ? got.home : got.repository, want);
        EXPECT_TRUE((inHome ? got.repository : got.home).empty());
      }
    }
  }
}

// The result is relative only when the path lies lexically inside the base. A path under a sibling
// folder, one that climbs out with "..", or a relative path against an absolute base is returned
// unchanged.
TEST(DisplayPath, RelativeInsideTheBase) {
  EXPECT_EQ(displayPath("/r", "/r/.agents/skills/modpact/SKILL.md"), ".agents/skills/modpact/SKILL.md");
  EXPECT_EQ(displayPath(".", "AGENTS.md"), "AGENTS.md");
  EXPECT_EQ(displayPath("repo", "repo/.mcp.json"), ".mcp.json");
  EXPECT_EQ(displayPath("/r/sub", "/r/AGENTS.md"), "/r/AGENTS.md");
  EXPECT_EQ(displayPath("/r", "/r/../x"), "/r/../x");
  EXPECT_EQ(displayPath("/r", "x"), "x");
}

// Paths sort by byte order. Every dot-folder comes first because '.' (0x2E) sorts before 'A'
// (0x41), and "opencode.json" comes last because lowercase letters sort after uppercase ones.
TEST(SetupFiles, EveryHarnessInPathOrder) {
  TempDir dir;
  auto plan = setupFiles(dir.path(), {"Claude Code", "Codex", "Cursor", "GitHub Copilot", "Gemini CLI", "OpenCode",
                                      "Hermes Agent", "OpenClaw"});
  ASSERT_TRUE(plan) << plan.error().Text();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : *plan) got.emplace_back(displayPath(dir.path(), f.path), f.purpose);
  const std::vector<std::pair<std::string, std::string>> want = {
      {".agents/skills/modpact/SKILL.md", "cross-agent skill"},
      {".agents/skills/modpact/references/README.md", "cross-agent skill"},
      {".claude/skills/modpact/SKILL.md", "Claude Code skill"},
      {".claude/skills/modpact/references/README.md", "Claude Code skill"},
      {".codex/config.toml", "Codex MCP server"},
      {".cursor/mcp.json", "Cursor MCP server"},
      {".gemini/settings.json", "Gemini CLI MCP server"},
      {".mcp.json", "Claude Code / GitHub Copilot CLI MCP server"},
      {".vscode/mcp.json", "GitHub Copilot MCP server"},
      {"AGENTS.md", "skill pointer"},
      {"opencode.json", "OpenCode MCP server"},
  };
  EXPECT_EQ(got, want);
  // Index 4 is .codex/config.toml. Its five lines are 20, 22, 20, 15 and 18 bytes long, which
  // totals the 95 checked next.
  EXPECT_EQ((*plan)[4].body,
            "# modpact:mcp:begin\n[mcp_servers.modpact]\ncommand = \"modpact\"\nargs = [\"mcp\"]\n# modpact:mcp:end\n");
  EXPECT_EQ((*plan)[4].body.size(), 95u);
  EXPECT_EQ((*plan)[9].body,
            "<!-- modpact:skill:begin -->\n## modpact skill\n\n"
            "Use [.agents/skills/modpact/SKILL.md](.agents/skills/modpact/SKILL.md) for git module dependencies,\n"
            "module ownership, pactmodule.yml, and the managed dependency roster. Run `modpact usage` for the compact "
            "CLI briefing.\n<!-- modpact:skill:end -->\n");
  // Index 10 is opencode.json, which does not exist yet. So it takes the no-file form: the table
  // path "mcp", "servers" is written compactly inside a new object, and the file ends with a line
  // feed.
  EXPECT_EQ((*plan)[10].body, "{\n  \"mcp\": {\"servers\":{\"modpact\":{\"command\":[\"modpact\",\"mcp\"],"
                              "\"type\":\"local\"}}}\n}\n");
  // The cross-agent skill and the Claude Code skill hold the same two bodies.
  EXPECT_EQ((*plan)[0].body, (*plan)[2].body);
  EXPECT_EQ((*plan)[1].body, (*plan)[3].body);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "planning writes nothing";

  // The shared .mcp.json is labelled by whichever of its two harnesses is selected. Each label
  // names only its own harness when that harness is chosen alone, and both harnesses when both are
  // chosen.
  for (const auto& [selected, purpose] : std::vector<std::pair<std::string, std::string>>{
           {"Claude Code", "Claude Code MCP server"}, {"GitHub Copilot", "GitHub Copilot CLI MCP server"}}) {
    auto one = setupFiles(dir.path(), {selected});
    ASSERT_TRUE(one);
    auto mcp = std::find_if(one->begin(), one->end(), [](const SetupFile& f) { return f.path.ends_with("/.mcp.json"); });
    ASSERT_NE(mcp, one->end());
    EXPECT_EQ(mcp->purpose, purpose);
  }
  // These two harnesses add no files of their own, so the plan holds only three files.
  auto none = setupFiles(dir.path(), {"Hermes Agent", "OpenClaw"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 3u);
}

// The skill says which release it belongs to, so it must follow VERSION.
TEST(SetupFiles, SkillNamesThisRelease) {
  // Even with nothing selected, index 0 is the cross-agent SKILL.md and index 1 is its reference
  // README.
  TempDir dir;
  auto plan = setupFiles(dir.path(), {});
  ASSERT_TRUE(plan);
  const std::string& skill = (*plan)[0].body;
  EXPECT_TRUE(skill.starts_with("---\nname: modpact\ndescription: ")) << skill;
  EXPECT_NE(skill.find("\nmetadata:\n  version: " + version::Current().Version + "\n---\n"), std::string::npos);
  EXPECT_NE(skill.find("(references/README.md)"), std::string::npos);
  const std::string& reference = (*plan)[1].body;
  EXPECT_TRUE(reference.starts_with("# Full modpact reference\n"));
  EXPECT_NE(reference.find("```sh\nmodpact usage --prompt\nmodpact explain module.exports\n```\n"), std::string::npos);
}

// JSON edit errors are prefixed with the path relative to the root. A partial block names only the
// base name, as "config.toml" shows. AGENTS.md is planned even with no harness selected, so its
// refusal comes with an empty selection.
TEST(SetupFiles, ErrorsNameTheFile) {
  struct Case {
    std::string file;
    std::string content;
    std::string harness;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {".vscode/mcp.json", R"({"servers": []})", "GitHub Copilot", ".vscode/mcp.json: modpact must be an object"},
           {".mcp.json", "null", "Claude Code", ".mcp.json: mcpServers.modpact must be an object"},
           {"opencode.json", R"({"mcp": {"servers": 1}})", "OpenCode", "opencode.json: modpact must be an object"},
           {".gemini/settings.json", R"({"mcpServers": {}, "mcpServers": {}})", "Gemini CLI",
            ".gemini/settings.json: duplicate member \"mcpServers\""},
           {"AGENTS.md", "<!-- modpact:skill:end -->\n", "", "AGENTS.md has a partial modpact setup block"},
           {".codex/config.toml", "# modpact:mcp:end\n# modpact:mcp:begin\n", "Codex",
            "config.toml has a partial modpact setup block"},
       }) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    WriteFile(dir / c.file, c.content);
    std::vector<std::string> selected;
    if (!c.harness.empty()) selected.push_back(c.harness);
    auto plan = setupFiles(dir.path(), selected);
    EXPECT_EQ(plan ? "planned" : plan.error().Text(), c.want);
  }
}

// The block's table header must be the only definition of the server. Headers with spaces, quotes
// or literal keys, inline tables and dotted keys all count as definitions. Comments and multi-line
// strings do not, and neither does a sub-table such as [mcp_servers.modpact.env].
TEST(SetupFiles, CodexTableDefinedOutsideTheBlock) {
  const std::string block =
      "# modpact:mcp:begin\n[mcp_servers.modpact]\ncommand = \"modpact\"\nargs = [\"mcp\"]\n# modpact:mcp:end\n";
  struct Case {
    std::string name;
    std::string before;
    std::string conflict;  // the refusal; empty when the block can be written
  };
  const std::string outside = ".codex/config.toml: [mcp_servers.modpact] is already defined outside the modpact block";
  // In TOML, a key belongs to the last table header above it, so a bare key written after the
  // block would land in the block's table.
  const std::vector<Case> cases = {
      {"table header", "[mcp_servers.modpact]\ncommand = \"x\"\n", outside},
      {"header with blanks and quotes", "[ mcp_servers . \"modpact\" ]  # mine\ncommand = \"x\"\n", outside},
      {"literal key", "['mcp_servers'.'modpact']\ncommand = \"x\"\n", outside},
      {"inline table in the servers table", "[mcp_servers]\nmodpact = { command = \"x\" }\n", outside},
      {"dotted keys at the top", "mcp_servers.modpact.command = \"x\"\n", outside},
      {"a key after the block falls into its table", block + "command = \"y\"\n",
       ".codex/config.toml: keys after the modpact block would belong to its [mcp_servers.modpact] table; move them "
       "above the block or under a table header of their own"},
      {"a table header after the block", block + "[mcp_servers.modpact]\ncommand = \"y\"\n", outside},
      {"another server", "[mcp_servers.other]\ncommand = \"x\"\nargs = []\n", ""},
      {"a sub-table only", "[mcp_servers.modpact.env]\nTOKEN_FILE = \"x\"\n", ""},
      {"a comment", "# [mcp_servers.modpact]\nmodel = \"m\"\n", ""},
      {"inside a multi-line string", "notes = \"\"\"\n[mcp_servers.modpact]\n\"\"\"\n", ""},
      {"the block alone", "model = \"m\"\n\n" + block, ""},
      {"a table after the block", block + "[profiles.x]\ncommand = \"y\"\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / ".codex/config.toml", c.before);
    // With only Codex selected, config.toml sorts after the two .agents skill files, which is why
    // the body checked below is index 2.
    auto plan = setupFiles(dir.path(), {"Codex"});
    if (!c.conflict.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().Text(), c.conflict);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().Text();
    // What is planned is valid TOML that names the server once.
    const std::string planned = dir / "planned.toml";
    WriteFile(planned, (*plan)[2].body);
    // Python's tomllib raises on a table that is defined twice. So loading the planned file checks
    // that it is valid TOML and defines the server once, and the assertion then checks the
    // server's command and args.
    testkit::RunTool(dir.path(), "python3",
                      {"-c",
                       "import sys, tomllib\n"
                       "t = tomllib.load(open(sys.argv[1], 'rb'))\n"
                       "s = t['mcp_servers']['modpact']\n"
                       "assert s['command'] == 'modpact' and s['args'] == ['mcp'], s\n",
                       planned});
  }
}

}  // namespace
}  // namespace modpact::cli::detail
