// modpact setup on real trees, with HOME inside the sandbox: what it
// detects, the files it writes and how it edits the ones that harnesses and
// users already have, checked by the parsers that harnesses use.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Exists;
using testkit::ModeOf;
using testkit::ReadFile;
using testkit::RunTool;
using testkit::WriteFile;

// Read once when the test binary starts, from the skill sources beside the fixtures, so every
// written skill file is compared byte for byte with the text that setup ships.
const std::string kSkill = ReadFile(MODPACT_FIXTURES "/../../internal/cli/skill/thin/SKILL.md");
const std::string kReference = ReadFile(MODPACT_FIXTURES "/../../internal/cli/skill/thin/references/README.md");
// The exact block setup writes into AGENTS.md between its begin and end markers: the whole file
// when AGENTS.md is new, and appended after an empty line when the file already has content, as
// the roster and link tests show.
const std::string kPointer =
    "<!-- modpact:skill:begin -->\n## modpact skill\n\n"
    "Use [.agents/skills/modpact/SKILL.md](.agents/skills/modpact/SKILL.md) for git module dependencies,\n"
    "module ownership, pactmodule.yml, and the managed dependency roster. Run `modpact usage` for the compact CLI "
    "briefing.\n<!-- modpact:skill:end -->\n";
// The block appended to .codex/config.toml; its comment markers let a later run find its own
// table, and keys written after the end marker would fall into that table, which
// PlanErrorsWriteNothing expects setup to refuse.
const std::string kCodexBlock =
    "# modpact:mcp:begin\n[mcp_servers.modpact]\ncommand = \"modpact\"\nargs = [\"mcp\"]\n# modpact:mcp:end\n";
// The server entry in compact form with sorted members, the same form expectEntries prints, so one
// string serves both for byte comparisons of written files and for what the parsers read.
const std::string kEntry = R"({"args":["mcp"],"command":"modpact"})";
// The first stderr line whenever no harness is detected or chosen; setup still writes the
// cross-agent guidance and the AGENTS.md pointer then.
const std::string kNone = "setup: no supported harness detected; installing cross-agent guidance only\n";
// The two report lines that open stdout on every successful run, whatever the harnesses; they are
// why counts elsewhere add 2 to the harness files, e.g. wrote(c.files.size() + 2).
const std::string kGuidance =
    "write .agents/skills/modpact/SKILL.md (cross-agent skill)\n"
    "write .agents/skills/modpact/references/README.md (cross-agent skill)\n";

// The closing stderr line of a run that writes; wrote(3) gives "setup: wrote 3 file(s); modpact
// itself was not installed\n", and wrote(0) is what a repeated run must end with.
std::string wrote(int n) { return "setup: wrote " + std::to_string(n) + " file(s); modpact itself was not installed\n"; }

// Every file, folder and link below a folder, with contents and targets.
std::map<std::string, std::string> tree(const std::string& dir) {
  // Keys are paths relative to dir, so snapshots taken before and after a run compare equal
  // exactly when nothing was added, removed, relinked or rewritten; the ordered map makes the
  // comparison independent of iteration order.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // The link test comes first because is_directory follows links; recording the target keeps a
    // link to a folder distinct from a real folder, and a relinked AGENTS.md shows up as a change.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      // Folders get an entry of their own, so an empty folder made by a run, such as a skill
      // folder left without files, still changes the snapshot.
      out[rel] = "/";
    } else {
      out[rel] = ReadFile(it->path());
    }
  }
  return out;
}

// Each test gets a fresh Sandbox, whose home is inside it, and a repo folder beneath it where
// every setup run takes place.
class Setup : public ::testing::Test {
 protected:
  // run always works in "repo", so the folder must exist before the first run; tests that remove
  // it per case make it again before running.
  void SetUp() override { fs::create_directories(repo_); }
  // Callers give only the options; "setup" is put first, and env reaches the process unchanged,
  // e.g. {"HOME="} to run without a home folder.
  Result run(const std::vector<std::string>& words, std::vector<std::string> env = {}) const {
    std::vector<std::string> line = {"setup"};
    line.insert(line.end(), words.begin(), words.end());
    // Designated initializers must follow the declaration order of RunOptions, so env has to be
    // named before dir here.
    return sb_.Run(line, {.env = std::move(env), .dir = "repo"});
  }
  std::string at(const std::string& rel) const { return repo_ + "/" + rel; }

  // What Node and Python read from JSON files: the value under each key
  // path, in compact form with sorted members, one line per entry.
  struct Entry {
    // Path of the JSON file relative to the repository.
    std::string file;
    // Members walked from the document root, e.g. {"mcp", "servers", "modpact"} for opencode.json.
    std::vector<std::string> keys;
    // The expected value as compact JSON with sorted members.
    std::string want;
  };
  // Both Node and Python parse every listed file and print the value found under its keys, one
  // line per entry; both outputs must equal the same text, so a file that either parser rejects or
  // reads differently fails the test.
  void expectEntries(const std::vector<Entry>& entries) const {
    // JSON.stringify keeps insertion order, so the script sorts members recursively first; e.g.
    // {"command":"modpact","args":["mcp"]} prints as kEntry, arrays keeping their order.
    std::vector<std::string> args = {"-e",
                                     "const fs = require('fs');"
                                     "const sorted = (v) => Array.isArray(v) ? v.map(sorted) : (v && typeof v === "
                                     "'object') ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, "
                                     "sorted(v[k])])) : v;"
                                     "for (const spec of process.argv.slice(1)) {"
                                     "  const [file, ...keys] = spec.split('\\n');"
                                     "  let v = JSON.parse(fs.readFileSync(file, 'utf8'));"
                                     "  for (const k of keys) v = v[k];"
                                     "  process.stdout.write(JSON.stringify(sorted(v)) + '\\n');"
                                     "}"};
    // sort_keys with compact separators gives the same form as the Node script, so one want string
    // holds for both tools.
    std::vector<std::string> py = {"-c",
                                   "import json, sys\n"
                                   "for spec in sys.argv[1:]:\n"
                                   "    file, *keys = spec.split('\\n')\n"
                                   "    v = json.load(open(file))\n"
                                   "    for k in keys: v = v[k]\n"
                                   "    print(json.dumps(v, separators=(',', ':'), sort_keys=True))\n"};
    // Each spec packs the absolute path and its keys separated by line feeds, which both scripts
    // split apart; want gathers the expected lines in the same order.
    std::string want;
    for (const Entry& e : entries) {
      std::string spec = at(e.file);
      for (const auto& k : e.keys) spec += "\n" + k;
      args.push_back(spec);
      py.push_back(spec);
      want += e.want + "\n";
    }
    // A missing key makes the script fail, so the output no longer matches want.
    EXPECT_EQ(RunTool(repo_, "node", args), want);
    EXPECT_EQ(RunTool(repo_, "python3", py), want);
  }

  // sb_ is declared before repo_ because members are initialized in declaration order and repo_ is
  // built from sb_.Dir().
  Sandbox sb_;
  const std::string repo_ = sb_.Dir() + "/repo";
};

TEST_F(Setup, CrossAgentGuidanceWithoutHarnesses) {
  Result r = run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kGuidance + "write AGENTS.md (skill pointer)\n");
  EXPECT_EQ(r.err, kNone + wrote(3));
  EXPECT_EQ(ReadFile(at(".agents/skills/modpact/SKILL.md")), kSkill);
  EXPECT_EQ(ReadFile(at(".agents/skills/modpact/references/README.md")), kReference);
  EXPECT_EQ(ReadFile(at("AGENTS.md")), kPointer);
  // New files are expected as 0644 and new folders as 0755.
  EXPECT_EQ(ModeOf(at("AGENTS.md")), 0644u);
  EXPECT_EQ(ModeOf(at(".agents/skills/modpact/references")), 0755u);

  // A run that finds every file as it would write it reports each one as current.
  const std::string current =
      "current .agents/skills/modpact/SKILL.md (cross-agent skill)\n"
      "current .agents/skills/modpact/references/README.md (cross-agent skill)\n"
      "current AGENTS.md (skill pointer)\n";
  // A plain repeat, --check and --dry-run must all succeed, report the same current lines and
  // leave the snapshot untouched.
  const auto before = tree(repo_);
  struct Case {
    std::vector<std::string> words;
    std::string last;
  };
  for (const auto& c : std::vector<Case>{{{}, wrote(0)},
                                         {{"--check"}, "setup: agent guidance is current\n"},
                                         {{"--dry-run"}, "setup: dry run; 0 file(s) would change\n"}}) {
    Result again = run(c.words);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, current);
    EXPECT_EQ(again.err, kNone + c.last);
  }
  EXPECT_EQ(tree(repo_), before);

  // With one file gone, --check fails with exit 1 and counts it, while --dry-run succeeds and
  // reports it yet still creates nothing.
  fs::remove(at(".agents/skills/modpact/SKILL.md"));
  Result check = run({"--check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_EQ(check.out,
            "missing .agents/skills/modpact/SKILL.md (cross-agent skill)\n"
            "current .agents/skills/modpact/references/README.md (cross-agent skill)\n"
            "current AGENTS.md (skill pointer)\n");
  EXPECT_EQ(check.err, kNone + "setup: 1 file(s) missing or stale\n");
  Result dry = run({"--dry-run"});
  EXPECT_EQ(dry.code, 0);
  // Only the first line is checked; the current lines for the other two files follow it.
  EXPECT_TRUE(dry.out.starts_with("would write .agents/skills/modpact/SKILL.md (cross-agent skill)\n"));
  EXPECT_EQ(dry.err, kNone + "setup: dry run; 1 file(s) would change\n");
  EXPECT_FALSE(Exists(at(".agents/skills/modpact/SKILL.md")));
}

// Markers and --harness choose the harnesses: ids match in any case and name order, repeats count
// once, spaces around ids are dropped, and --harness replaces what the folders show.
TEST_F(Setup, SelectionAndItsReport) {
  struct Case {
    std::string name;
    // The report lists files by path, not by harness, and a file shared by two chosen harnesses,
    // such as .mcp.json, appears once with both names.
    std::vector<std::string> markers;  // folders made in the repository
    std::vector<std::string> words;
    std::string err;                   // the lines before the closing line
    std::vector<std::string> files;    // the report lines after the guidance
  };
  // Hermes Agent and OpenClaw get only a stderr hint with the command to run, so their case writes
  // AGENTS.md and nothing else.
  const std::vector<Case> cases = {
      {"a .claude folder", {".claude"}, {}, "setup: detected Claude Code\n",
       {"write .claude/skills/modpact/SKILL.md (Claude Code skill)",
        "write .claude/skills/modpact/references/README.md (Claude Code skill)",
        "write .mcp.json (Claude Code MCP server)", "write AGENTS.md (skill pointer)"}},
      {"ids in any case, in the order given", {}, {"--harness", "copilot,CLAUDE-CODE"},
       "setup: detected GitHub Copilot, Claude Code\n",
       {"write .claude/skills/modpact/SKILL.md (Claude Code skill)",
        "write .claude/skills/modpact/references/README.md (Claude Code skill)",
        "write .mcp.json (Claude Code / GitHub Copilot CLI MCP server)",
        "write .vscode/mcp.json (GitHub Copilot MCP server)", "write AGENTS.md (skill pointer)"}},
      {"the same harness twice", {}, {"--harness", "copilot", "--harness=Copilot"},
       "setup: detected GitHub Copilot\n",
       {"write .mcp.json (GitHub Copilot CLI MCP server)", "write .vscode/mcp.json (GitHub Copilot MCP server)",
        "write AGENTS.md (skill pointer)"}},
      {"the harnesses configured in user scope", {}, {"--harness", " Hermes ,openclaw"},
       "setup: detected Hermes Agent, OpenClaw\n"
       "setup: Hermes Agent keeps MCP config in user scope; run: hermes mcp add modpact --command modpact --args mcp "
       "--roots <repo>\n"
       "setup: OpenClaw keeps MCP config in user scope; run: openclaw mcp set modpact "
       "'{\"command\":\"modpact\",\"args\":[\"mcp\",\"--roots\",\"<repo>\"]}'\n",
       {"write AGENTS.md (skill pointer)"}},
      {"--harness over what the repository shows", {".cursor"}, {"--harness", "gemini"},
       "setup: detected Gemini CLI\n",
       {"write .gemini/settings.json (Gemini CLI MCP server)", "write AGENTS.md (skill pointer)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh repository per case keeps markers and files of an earlier case from affecting
    // detection or the report.
    fs::remove_all(repo_);
    fs::create_directories(repo_);
    for (const auto& m : c.markers) fs::create_directories(at(m));
    Result r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string out = kGuidance;
    for (const auto& line : c.files) out += line + "\n";
    EXPECT_EQ(r.out, out);
    // e.g. the ".claude folder" case lists four files, so the closing line is wrote(6).
    EXPECT_EQ(r.err, c.err + wrote(static_cast<int>(c.files.size()) + 2));
  }
}

// Home markers for Codex and OpenCode, and a repository marker for OpenCode: only a harness found
// in the home but not in the repository gets the note.
TEST_F(Setup, HarnessesOnThisMachine) {
  const std::string home = sb_.Home();
  fs::create_directories(home + "/.codex");
  fs::create_directories(home + "/.config/opencode");
  fs::create_directories(repo_ + "/.opencode");
  const std::string note =
      "setup: Codex detected on this machine; pass --harness codex to configure it in this repository\n";
  // Each run here is a dry run, so the same tree serves all three; OpenCode plans four files: two
  // guidance files, opencode.json and AGENTS.md.
  Result r = run({"--dry-run"});
  EXPECT_EQ(r.code, 0);
  // OpenCode is detected in the repository as well, so only Codex is named.
  EXPECT_EQ(r.err, "setup: detected OpenCode\n" + note + "setup: dry run; 4 file(s) would change\n");

  // OpenCode, detected in the repository, is not named even when another
  // harness is chosen.
  Result chosen = run({"--dry-run", "--harness", "codex"});
  // Choosing codex names only Codex, drops the home note, and again plans four files, with
  // .codex/config.toml in place of opencode.json.
  EXPECT_EQ(chosen.err, "setup: detected Codex\nsetup: dry run; 4 file(s) would change\n");

  // Without a home folder no home markers are examined.
  Result homeless = run({"--dry-run"}, {"HOME="});
  // With HOME empty, the home markers are not seen, so no note appears.
  EXPECT_EQ(homeless.err, "setup: detected OpenCode\nsetup: dry run; 4 file(s) would change\n");
  // The only entry is the .opencode marker folder.
  EXPECT_EQ(tree(repo_).size(), 1u) << "dry runs write nothing";
}

// Every bad invocation exits with 2, prints nothing on stdout and writes nothing.
TEST_F(Setup, InvalidInvocationsWriteNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The order of checks shows in the cases: a missing --harness value is reported before the
  // --check/--dry-run clash, the clash before an unknown harness, and an empty item from ",," or a
  // trailing comma is an unknown harness "".
  for (const auto& c : std::vector<Case>{
           {{"x"}, "setup: unknown option x\n"},
           {{"--Check"}, "setup: unknown option --Check\n"},
           {{"--harness"}, "setup: --harness needs a comma-separated value\n"},
           {{"--check", "--harness"}, "setup: --harness needs a comma-separated value\n"},
           {{"--check", "--dry-run"}, "setup: --check and --dry-run cannot be combined\n"},
           {{"--check", "--harness", "vim", "--dry-run"}, "setup: --check and --dry-run cannot be combined\n"},
           {{"--all", "--harness", "codex"}, "setup: --all and --harness cannot be combined\n"},
           {{"--harness=", "--all"}, "setup: --all and --harness cannot be combined\n"},
           {{"--harness", "vim"}, "setup: unknown harness \"vim\"\n"},
           {{"--harness="}, "setup: unknown harness \"\"\n"},
           {{"--harness", ",,codex"}, "setup: unknown harness \"\"\n"},
           {{"--harness", "codex,"}, "setup: unknown harness \"\"\n"},
       }) {
    Result r = run(c.words);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // One check after all cases covers them all, as no case may create anything.
  EXPECT_TRUE(fs::is_empty(repo_));
}

// --all selects all eight harnesses; nine harness lines plus the two guidance files make
// wrote(11).
TEST_F(Setup, EveryHarnessReadsWhatIsWritten) {
  Result r = run({"--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            kGuidance +
                "write .claude/skills/modpact/SKILL.md (Claude Code skill)\n"
                "write .claude/skills/modpact/references/README.md (Claude Code skill)\n"
                "write .codex/config.toml (Codex MCP server)\n"
                "write .cursor/mcp.json (Cursor MCP server)\n"
                "write .gemini/settings.json (Gemini CLI MCP server)\n"
                "write .mcp.json (Claude Code / GitHub Copilot CLI MCP server)\n"
                "write .vscode/mcp.json (GitHub Copilot MCP server)\n"
                "write AGENTS.md (skill pointer)\n"
                "write opencode.json (OpenCode MCP server)\n");
  EXPECT_TRUE(r.err.starts_with(
      "setup: detected Claude Code, Codex, Cursor, GitHub Copilot, Gemini CLI, OpenCode, Hermes Agent, OpenClaw\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(wrote(11)));
  // A new .mcp.json has a two-space indented outer object with the entry in compact form.
  EXPECT_EQ(ReadFile(at(".mcp.json")), "{\n  \"mcpServers\": {\"modpact\":" + kEntry + "}\n}\n");
  EXPECT_EQ(ReadFile(at(".codex/config.toml")), kCodexBlock);

  // Each file is read back by both parsers at the path its harness uses, opencode.json under
  // mcp.servers with a command list.
  expectEntries({
      {".mcp.json", {"mcpServers", "modpact"}, kEntry},
      {".cursor/mcp.json", {"mcpServers", "modpact"}, kEntry},
      {".gemini/settings.json", {"mcpServers", "modpact"}, kEntry},
      {".vscode/mcp.json", {"servers", "modpact"}, kEntry},
      {"opencode.json", {"mcp", "servers", "modpact"}, R"({"command":["modpact","mcp"],"type":"local"})"},
  });
  // tomllib requires a binary file; the parsed Codex block must be the mcp_servers.modpact table
  // and nothing else.
  EXPECT_EQ(RunTool(repo_, "python3",
                    {"-c",
                     "import sys, tomllib, json\n"
                     "t = tomllib.load(open(sys.argv[1], 'rb'))\n"
                     "sys.stdout.write(json.dumps(t, separators=(',', ':'), sort_keys=True))\n",
                     at(".codex/config.toml")}),
            R"({"mcp_servers":{"modpact":{"args":["mcp"],"command":"modpact"}}})");

  // A second --all rewrites nothing: no write lines, wrote(0), a passing --check and an identical
  // snapshot.
  const auto before = tree(repo_);
  Result again = run({"--all"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out.find("write "), std::string::npos) << again.out;
  EXPECT_TRUE(again.err.ends_with(wrote(0)));
  EXPECT_EQ(run({"--all", "--check"}).code, 0);
  EXPECT_EQ(tree(repo_), before);
}

// Setup must add or replace only its own entry, keep the other members and the file's own layout,
// and keep each file's mode.
TEST_F(Setup, ExistingConfigurationsKeepEverythingElse) {
  // The shapes that harnesses and people write.
  WriteFile(at(".mcp.json"), R"({"mcpServers":{"other":{"args":[],"command":"x"}}})");
  WriteFile(at(".cursor/mcp.json"), "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  }\n}\n");
  WriteFile(at(".gemini/settings.json"),
            "{\n  \"apiKeyFile\": \"~/.gemini/key\",\n  \"mcpServers\": {\"modpact\": {\"command\": \"old\"}}\n}\n");
  ::chmod(at(".gemini/settings.json").c_str(), 0600);
  // An entry equal in value but not in spacing counts as current, so this file must stay byte for
  // byte.
  const std::string vscode = "{\n\t\"servers\": {\n\t\t\"modpact\": { \"command\": \"modpact\", \"args\": [ \"mcp\" ] }\n\t}\n}\n";
  WriteFile(at(".vscode/mcp.json"), vscode);
  WriteFile(at("opencode.json"), "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {}\n}\n");
  // No final line feed: setup adds one and an empty line before appending its block.
  WriteFile(at(".codex/config.toml"), "model = \"o4\"\n\n[mcp_servers.other]\ncommand = \"x\"");
  ::chmod(at(".codex/config.toml").c_str(), 0640);

  Result r = run({"--harness", "claude-code,cursor,gemini,copilot,opencode,codex"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("current .vscode/mcp.json (GitHub Copilot MCP server)\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(at(".vscode/mcp.json")), vscode);
  // A compact file stays compact, the new member added after the existing one.
  EXPECT_EQ(ReadFile(at(".mcp.json")),
            R"({"mcpServers":{"other":{"args":[],"command":"x"},"modpact":)" + kEntry + "}}");
  // An indented file gets the new member at the same indentation after the last one.
  EXPECT_EQ(ReadFile(at(".cursor/mcp.json")),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n    \"modpact\": " + kEntry +
                "\n  }\n}\n");
  // The stale entry is replaced in place, keeping the inline form around it.
  EXPECT_EQ(ReadFile(at(".gemini/settings.json")),
            "{\n  \"apiKeyFile\": \"~/.gemini/key\",\n  \"mcpServers\": {\"modpact\": " + kEntry + "}\n}\n");
  // An empty mcp object receives the servers object.
  EXPECT_EQ(ReadFile(at("opencode.json")),
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"servers\": {\"modpact\":"
            R"({"command":["modpact","mcp"],"type":"local"})"
            "}\n  }\n}\n");
  EXPECT_EQ(ReadFile(at(".codex/config.toml")),
            "model = \"o4\"\n\n[mcp_servers.other]\ncommand = \"x\"\n\n" + kCodexBlock);
  // A private file stays private.
  EXPECT_EQ(ModeOf(at(".gemini/settings.json")), 0600u);
  // 0640 and 0600 are kept as they were; a file setup creates gets 0644.
  EXPECT_EQ(ModeOf(at(".codex/config.toml")), 0640u);
  EXPECT_EQ(ModeOf(at(".mcp.json")), 0644u);

  // Besides the new entries, the members that were already there must still read the same.
  expectEntries({
      {".mcp.json", {"mcpServers", "modpact"}, kEntry},
      {".mcp.json", {"mcpServers", "other"}, R"({"args":[],"command":"x"})"},
      {".cursor/mcp.json", {"mcpServers", "modpact"}, kEntry},
      {".cursor/mcp.json", {"mcpServers", "other"}, R"({"command":"x"})"},
      {".gemini/settings.json", {"mcpServers", "modpact"}, kEntry},
      {".gemini/settings.json", {"apiKeyFile"}, "\"~/.gemini/key\""},
      {"opencode.json", {"$schema"}, "\"https://opencode.ai/config.json\""},
  });
  // Both server tables parse, and model stays a top-level key because the block goes after
  // everything else.
  EXPECT_EQ(RunTool(repo_, "python3",
                    {"-c",
                     "import sys, tomllib\nt = tomllib.load(open(sys.argv[1], 'rb'))\n"
                     "print(sorted(t['mcp_servers']), t['model'])\n",
                     at(".codex/config.toml")}),
            "['modpact', 'other'] o4\n");

  // The files just edited must pass --check for the same harnesses.
  Result again = run({"--harness", "claude-code,cursor,gemini,copilot,opencode,codex", "--check"});
  EXPECT_EQ(again.code, 0) << again.out;
}

// A file setup cannot edit safely stops the whole run with exit 1 before anything is written.
TEST_F(Setup, PlanErrorsWriteNothing) {
  struct Case {
    std::string name;
    std::string file;
    std::string content;
    std::vector<std::string> words;
    std::string err;  // a text ending in "..." is a prefix
  };
  // The .mcp.json cases name claude-code, the harness whose plan includes .mcp.json; JSON with
  // comments, an empty file, null, a duplicate member and a partial marker block are all refused.
  const std::vector<Case> cases = {
      {"comments", ".vscode/mcp.json", "{\n  // the servers\n  \"servers\": {}\n}\n", {},
       "setup: .vscode/mcp.json: invalid JSON: ..."},
      {"empty file", ".mcp.json", "", {"--harness", "claude-code"}, "setup: .mcp.json: invalid JSON: ..."},
      {"top-level list", ".cursor/mcp.json", "[]\n", {},
       "setup: .cursor/mcp.json: invalid JSON: the document is an array, not an object\n"},
      {"servers as a list", ".vscode/mcp.json", "{\"servers\": []}\n", {},
       "setup: .vscode/mcp.json: modpact must be an object\n"},
      {"null", ".mcp.json", "null", {"--harness", "claude-code"},
       "setup: .mcp.json: mcpServers.modpact must be an object\n"},
      {"a member named twice", ".gemini/settings.json",
       "{\"mcpServers\": {\"modpact\": {\"command\": \"old\"}, \"modpact\": " + kEntry + "}}", {},
       "setup: .gemini/settings.json: duplicate member \"modpact\"\n"},
      {"the server table outside the block", ".codex/config.toml", "[mcp_servers.modpact]\ncommand = \"mine\"\n", {},
       "setup: .codex/config.toml: [mcp_servers.modpact] is already defined outside the modpact block\n"},
      {"plain keys after the block", ".codex/config.toml",
       "# modpact:mcp:begin\n[mcp_servers.modpact]\ncommand = \"modpact\"\nargs = [\"mcp\"]\n# modpact:mcp:end\n"
       "model = \"o3\"\n",
       {},
       "setup: .codex/config.toml: keys after the modpact block would belong to its [mcp_servers.modpact] table; "
       "move them above the block or under a table header of their own\n"},
      {"a partial pointer block", "AGENTS.md", "# Agents\n<!-- modpact:skill:end -->\n", {},
       "setup: AGENTS.md has a partial modpact setup block\n"},
      {"the end marker above the begin marker", "AGENTS.md",
       "<!-- modpact:skill:end -->\n<!-- modpact:skill:begin -->\n", {},
       "setup: AGENTS.md has a partial modpact setup block\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo_);
    // The one file is written into an otherwise empty repository.
    WriteFile(at(c.file), c.content);
    const auto before = tree(repo_);
    Result r = run(c.words);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // A parser's message varies, so only the prefix before "..." is compared and the error must be
    // a single line.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Even a refused run must leave the snapshot untouched.
    EXPECT_EQ(tree(repo_), before);
  }

  // A folder where AGENTS.md should be is a read error of the plan.
  fs::remove_all(repo_);
  // A folder named AGENTS.md makes reading it fail while the plan is made, again with exit 1.
  fs::create_directories(at("AGENTS.md"));
  Result folder = run({});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "setup: read AGENTS.md: is a directory\n");
}

// Writes already made stay: the plan's files are written in order and the run stops at the first
// failing one.
TEST_F(Setup, WriteErrorsKeepWhatWasWritten) {
  // A file named .claude marks Claude Code, and stands where its skill
  // folder must go: the files before it in the plan are written, then the
  // command stops.
  WriteFile(at(".claude"), "notes\n");
  Result r = run({});
  EXPECT_EQ(r.code, 1);
  // Only the guidance lines are reported, as those are the only files written.
  EXPECT_EQ(r.out, kGuidance);
  EXPECT_EQ(r.err,
            "setup: detected Claude Code\n"
            "setup: .claude/skills/modpact/SKILL.md: open .claude/skills/modpact/SKILL.md: not a directory\n");
  // The cross-agent skill was written before the failure, while .mcp.json and AGENTS.md, which
  // come later in the plan, were not, and the .claude file is unchanged.
  EXPECT_EQ(ReadFile(at(".agents/skills/modpact/SKILL.md")), kSkill);
  EXPECT_FALSE(Exists(at(".mcp.json")));
  EXPECT_FALSE(Exists(at("AGENTS.md")));
  EXPECT_EQ(ReadFile(at(".claude")), "notes\n");

  // A folder where a skill file should be.
  fs::remove_all(repo_);
  // A folder where the reference file belongs fails when it is read, and no harness is detected,
  // so kNone opens stderr.
  fs::create_directories(at(".agents/skills/modpact/references/README.md"));
  Result folder = run({});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, kNone +
                            "setup: .agents/skills/modpact/references/README.md: read "
                            ".agents/skills/modpact/references/README.md: is a directory\n");
}

// sync writes AGENTS.md with its managed roster block from the owners fixture; setup must add its
// pointer without touching that block.
TEST_F(Setup, AgentsFileWithTheRoster) {
  fs::copy(MODPACT_FIXTURES "/owners", repo_, fs::copy_options::recursive);
  Result sync = sb_.Run({"sync"}, {.dir = "repo"});
  ASSERT_EQ(sync.code, 0) << sync.err;
  const std::string made = ReadFile(at("AGENTS.md"));
  ASSERT_TRUE(made.ends_with("<!-- modpact:end -->\n"));

  // Without its final line feed, then also with CRLF lines, as an editor on
  // another system leaves it: the pointer follows after an empty line and
  // the roster stays byte for byte.
  std::string crlf;
  // Every line feed becomes CRLF.
  for (char c : made) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Both variants drop the final line ending, one LF byte or two CRLF bytes; the pointer follows
  // after "\n\n" in LF form either way.
  for (const std::string& roster : {made.substr(0, made.size() - 1), crlf.substr(0, crlf.size() - 2)}) {
    WriteFile(at("AGENTS.md"), roster);
    Result r = run({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(at("AGENTS.md")), roster + "\n\n" + kPointer);
    EXPECT_EQ(run({"--check"}).code, 0);
    // sync --check runs only on the LF variant.
    if (roster.find('\r') != std::string::npos) continue;
    // The roster's own writer still finds its block current.
    Result check = sb_.Run({"sync", "--check"}, {.dir = "repo"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_EQ(check.err, "managed blocks are current\n");
  }
}

// Setup writes through a link that stays inside the repository and keeps the link itself.
TEST_F(Setup, LinkedAgentsFileStaysALink) {
  // AGENTS.md as a link to CLAUDE.md, as many repositories keep them.
  WriteFile(at("CLAUDE.md"), "# House rules\n");
  // A relative target, resolved from the folder holding the link.
  fs::create_symlink("CLAUDE.md", at("AGENTS.md"));
  Result r = run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::read_symlink(at("AGENTS.md")), "CLAUDE.md");
  EXPECT_EQ(ReadFile(at("CLAUDE.md")), "# House rules\n\n" + kPointer);
  // --check reads through the same link and finds the pointer current.
  EXPECT_EQ(run({"--check"}).code, 0);

  // The roster goes through the same link.
  fs::copy(MODPACT_FIXTURES "/owners", repo_, fs::copy_options::recursive);
  // sync also keeps the link, writing its roster block into CLAUDE.md.
  Result sync = sb_.Run({"sync"}, {.dir = "repo"});
  EXPECT_EQ(sync.code, 0) << sync.err;
  EXPECT_EQ(fs::read_symlink(at("AGENTS.md")), "CLAUDE.md");
  EXPECT_NE(ReadFile(at("CLAUDE.md")).find("<!-- modpact:begin -->"), std::string::npos);

  // A dangling link gives the file it names.
  fs::remove(at("AGENTS.md"));
  // For a dangling link, setup creates the named file, folder included, and the link stays.
  fs::create_symlink("docs/agents.md", at("AGENTS.md"));
  EXPECT_EQ(run({}).code, 0);
  EXPECT_EQ(ReadFile(at("docs/agents.md")), kPointer);
  EXPECT_TRUE(fs::is_symlink(at("AGENTS.md")));
}

// A link leading outside the repository is refused, whether it is the file or a folder on its way,
// by both setup and sync.
TEST_F(Setup, LinksOutOfTheRepositoryAreNotWrittenThrough) {
  const std::string outside = sb_.Dir() + "/outside";
  WriteFile(outside + "/AGENTS.md", "someone else's\n");
  fs::create_symlink("../outside/AGENTS.md", at("AGENTS.md"));
  Result r = run({});
  EXPECT_EQ(r.code, 1);
  // The write line for AGENTS.md is reported, yet the run fails and the file outside keeps its
  // content.
  EXPECT_EQ(r.out, kGuidance + "write AGENTS.md (skill pointer)\n");
  EXPECT_EQ(r.err, kNone + "setup: AGENTS.md: a symbolic link leads outside the repository, to " + outside +
                       "/AGENTS.md\n");
  EXPECT_EQ(ReadFile(outside + "/AGENTS.md"), "someone else's\n");
  EXPECT_TRUE(fs::is_symlink(at("AGENTS.md")));

  fs::copy(MODPACT_FIXTURES "/owners", repo_, fs::copy_options::recursive);
  Result sync = sb_.Run({"sync"}, {.dir = "repo"});
  EXPECT_EQ(sync.code, 1);
  // sync gives the same refusal with its own prefix.
  EXPECT_EQ(sync.err, "sync: AGENTS.md: a symbolic link leads outside the repository, to " + outside + "/AGENTS.md\n");
  EXPECT_EQ(ReadFile(outside + "/AGENTS.md"), "someone else's\n");

  // A linked folder on the way counts the same.
  fs::remove(at("AGENTS.md"));
  fs::remove_all(at(".agents"));
  fs::create_directories(outside + "/agents");
  fs::create_symlink("../outside/agents", at(".agents"));
  Result folder = run({});
  EXPECT_EQ(folder.code, 1);
  // The error names the first planned file below the linked folder and where it would really go.
  EXPECT_EQ(folder.err, kNone + "setup: .agents/skills/modpact/SKILL.md: a symbolic link leads outside the repository, "
                                "to " + outside + "/agents/skills/modpact/SKILL.md\n");
  // Nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(outside + "/agents"));
}

}  // namespace
}  // namespace modpact::e2e
