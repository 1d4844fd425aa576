// setup: prepares a repository for coding assistants. It installs the skill
// files, a pointer to them in AGENTS.md and the "modpact mcp" server entry
// of each selected harness, all inside the repository root. The whole plan
// is computed before anything is printed or written; each file then is
// compared, reported and written in turn.
#include "internal/cli/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/cli/app.h"
#include "internal/cli/jsonmerge.h"
#include "internal/cli/options.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"

// The skill files, built into the program from internal/cli/skill/thin.
namespace modpact::embedded {
extern const std::string_view skill_thin_skill;
extern const std::string_view skill_thin_references_readme;
}  // namespace modpact::embedded

namespace modpact::cli {

using support::Errorf;
using support::Fail;
namespace json = support::json;
namespace path = support::path;

namespace {

// Describes one supported harness. `id` is the lowercase token accepted by --harness. `name` is
// the display name, and selection lists, the plan and the hints match harnesses by it. Each marker
// is a path relative to the repository root or the home folder, and a harness counts as detected
// when any one of its markers exists.
struct Harness {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> repositoryMarkers;
  std::vector<std::string_view> homeMarkers;
};

// The table's order sets the order of the detection lists, of the --all selection and of the home
// hints. The static local is built on first use and shared afterwards.
const std::vector<Harness>& harnesses() {
  static const std::vector<Harness> table = {
      {"claude-code", "Claude Code", {".claude", "CLAUDE.md"}, {".claude"}},
      {"codex", "Codex", {".codex"}, {".codex"}},
      {"cursor", "Cursor", {".cursor", ".cursorrules"}, {".cursor"}},
      {"copilot", "GitHub Copilot", {".github/copilot-instructions.md", ".github/agents", ".vscode/mcp.json"},
       {".copilot", ".config/github-copilot"}},
      {"gemini", "Gemini CLI", {".gemini", "GEMINI.md"}, {".gemini"}},
      {"opencode", "OpenCode", {".opencode", "opencode.json", "opencode.jsonc"}, {".config/opencode"}},
      {"hermes", "Hermes Agent", {".hermes"}, {".hermes"}},
      {"openclaw", "OpenClaw", {".openclaw"}, {".openclaw"}},
  };
  return table;
}

// Pairs each path relative to a skill folder with its embedded bytes. Every skill folder in the
// plan receives all of these files unchanged.
const std::vector<std::pair<std::string_view, std::string_view>>& skillTree() {
  static const std::vector<std::pair<std::string_view, std::string_view>> files = {
      {"SKILL.md", embedded::skill_thin_skill},
      {"references/README.md", embedded::skill_thin_references_readme},
  };
  return files;
}

constexpr std::string_view kSkillBegin = "<!-- modpact:skill:begin -->";
constexpr std::string_view kSkillEnd = "<!-- modpact:skill:end -->";
// The block begins with kSkillBegin and ends with kSkillEnd plus a newline. findMarkers therefore
// finds it again in written output, and a rerun splices in identical bytes, so the file reads as
// current.
constexpr std::string_view kSkillBlock =
    "<!-- modpact:skill:begin -->\n"
    "## modpact skill\n"
    "\n"
    "Use [.agents/skills/modpact/SKILL.md](.agents/skills/modpact/SKILL.md) for git module dependencies,\n"
    "module ownership, pactmodule.yml, and the managed dependency roster. Run `modpact usage` for the compact CLI "
    "briefing.\n"
    "<!-- modpact:skill:end -->\n";

constexpr std::string_view kCodexBegin = "# modpact:mcp:begin";
constexpr std::string_view kCodexEnd = "# modpact:mcp:end";
// The block opens a TOML table header, so any key written after the end marker without a header of
// its own falls into [mcp_servers.modpact]. codexConfig rejects that case.
constexpr std::string_view kCodexBlock =
    "# modpact:mcp:begin\n"
    "[mcp_servers.modpact]\n"
    "command = \"modpact\"\n"
    "args = [\"mcp\"]\n"
    "# modpact:mcp:end\n";

// Hermes Agent and OpenClaw get no file in the plan; App::setup only prints these notes when
// either is selected.
constexpr std::string_view kHermesNote =
    "Hermes Agent keeps MCP config in user scope; run: hermes mcp add modpact --command modpact --args mcp --roots "
    "<repo>";
constexpr std::string_view kOpenClawNote =
    "OpenClaw keeps MCP config in user scope; run: openclaw mcp set modpact "
    "'{\"command\":\"modpact\",\"args\":[\"mcp\",\"--roots\",\"<repo>\"]}'";

// The server entries, members in byte order of their names.
json::Value serverEntry() { return json::Value::object({{"args", {"mcp"}}, {"command", "modpact"}}); }
// Unlike serverEntry, OpenCode takes the command and its argument together as one array and needs
// a "type" member.
json::Value openCodeEntry() {
  return json::Value::object({{"command", {"modpact", "mcp"}}, {"type", "local"}});
}

// A file's bytes; a missing file reads as the fallback.
support::Result<std::string> readOr(std::string_view file, std::string_view missing) {
  // Only a NotExist error yields the fallback; any other read failure, including a file over the
  // size limit, is returned as the failure.
  auto bytes = support::ReadFileLimited(file, manifest::MaxFileBytes);
  if (!bytes && bytes.error().Is(support::ErrorKind::NotExist)) return std::string(missing);
  return bytes;
}

// Where the first begin marker and the first end marker stand, when both
// do and in that order; neither gives nullopt. Anything else is partial.
struct Markers {
  size_t begin = 0;
  size_t end = 0;  // just past the end marker
};
// Uses only the first occurrence of each marker. For "x<begin>y<end>\nz", begin is 1 and end
// points at the "\n". Only one marker present, or the end before the begin, fails with the file's
// base name.
support::Result<std::optional<Markers>> findMarkers(std::string_view text, std::string_view file,
                                                    std::string_view begin, std::string_view end) {
  const size_t b = text.find(begin), e = text.find(end);
  if (b == std::string_view::npos && e == std::string_view::npos) return std::nullopt;
  if (b == std::string_view::npos || e == std::string_view::npos || e < b) {
    return Fail(Errorf("{} has a partial modpact setup block", path::Base(file)));
  }
  return Markers{b, e + end.size()};
}

// With no markers, empty text becomes the block alone; otherwise the text gets a newline if it
// lacks one, then a blank line, then the block, so "abc" becomes "abc\n\n" plus the block. With
// markers, the span from the begin marker through the end marker is replaced.
std::string splice(std::string_view text, const std::optional<Markers>& at, std::string_view block) {
  std::string out;
  if (!at) {
    if (text.empty()) return std::string(block);
    out = text;
    if (!out.ends_with('\n')) out += '\n';
    out += '\n';
    out += block;
    return out;
  }
  std::string_view after = text.substr(at->end);
  // Drops one newline after the old end marker so that repeated runs do not add a blank line each
  // time.
  if (after.starts_with('\n')) after.remove_prefix(1);  // the block ends with its own
  out.append(text.substr(0, at->begin));
  out.append(block);
  out.append(after);
  return out;
}

// --- Codex's config.toml: whether the text outside the block defines the
// server table already, which a second definition would make invalid.

bool tomlSpace(char c) { return c == ' ' || c == '\t'; }

// A dotted key at pos (bare, "basic" or 'literal' parts), or nullopt when
// none stands there; pos ends past the key and the white space after it.
std::optional<std::vector<std::string>> tomlKey(std::string_view line, size_t& pos) {
  // For `mcp_servers . "modpact" = 1` starting at 0, this yields {mcp_servers, modpact} and leaves
  // pos on '='. Inside a basic string a backslash makes the next character be appended verbatim,
  // with no escape decoding.
  std::vector<std::string> keys;
  for (;;) {
    while (pos < line.size() && tomlSpace(line[pos])) ++pos;
    if (pos >= line.size()) return std::nullopt;
    std::string key;
    if (line[pos] == '"' || line[pos] == '\'') {
      const char quote = line[pos++];
      for (; pos < line.size() && line[pos] != quote; ++pos) {
        if (quote == '"' && line[pos] == '\\' && pos + 1 < line.size()) ++pos;
        key += line[pos];
      }
      // An unterminated quoted part means no key.
      if (pos >= line.size()) return std::nullopt;
      ++pos;
    } else {
      while (pos < line.size() && (std::isalnum(static_cast<unsigned char>(line[pos])) || line[pos] == '_' ||
                                   line[pos] == '-')) {
        key += line[pos++];
      }
      // An empty bare key means the character at pos cannot start a key, for example '=' or ']',
      // so nothing is returned.
      if (key.empty()) return std::nullopt;
    }
    keys.push_back(std::move(key));
    while (pos < line.size() && tomlSpace(line[pos])) ++pos;
    if (pos < line.size() && line[pos] == '.') {
      ++pos;
      continue;
    }
    return keys;
  }
}

// Matches by prefix, so sub-tables such as {mcp_servers, modpact, env} also match; callers limit
// the sizes themselves.
bool isServerTable(const std::vector<std::string>& keys) {
  return keys.size() >= 2 && keys[0] == "mcp_servers" && keys[1] == "modpact";
}

// Whether the text, read in the table context given, defines the table
// [mcp_servers.modpact] or a key inside it.
bool definesServerTable(std::string_view text, std::vector<std::string> table) {
  // While non-empty, whole lines are skipped until one contains these closing quotes, so text
  // inside a multi-line string is never read as a header or key.
  std::string_view multiline;  // the closing quotes of an open multi-line string
  for (std::string_view line : support::text::Split(text, '\n')) {
    if (!multiline.empty()) {
      if (line.find(multiline) != std::string_view::npos) multiline = {};
      continue;
    }
    size_t pos = 0;
    while (pos < line.size() && tomlSpace(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] == '#') continue;
    if (line[pos] == '[') {
      // "[[" array-of-tables headers are read the same way as "[" headers.
      pos += line.substr(pos).starts_with("[[") ? 2 : 1;
      auto keys = tomlKey(line, pos);
      if (!keys) continue;
      // Only a header of exactly two keys defines the server table. A sub-table header like
      // [mcp_servers.modpact.env] becomes the current table instead.
      if (keys->size() == 2 && isServerTable(*keys)) return true;
      table = std::move(*keys);
      continue;
    }
    auto keys = tomlKey(line, pos);
    // A line counts as a key line only when '=' follows the key and its trailing white space;
    // anything else is skipped.
    if (!keys || pos >= line.size() || line[pos] != '=') continue;
    // Keys of a sub-table of the server's ([mcp_servers.modpact.env]) are
    // not the server's own.
    std::vector<std::string> full = table;
    full.insert(full.end(), keys->begin(), keys->end());
    // Under [mcp_servers], `modpact.command = 1` gives {mcp_servers, modpact, command} and
    // matches. Under [mcp_servers.modpact.env] the table has three keys, so it does not count.
    if (table.size() <= 2 && isServerTable(full)) return true;
    const std::string_view value = line.substr(pos + 1);
    for (std::string_view quotes : {"\"\"\"", "'''"}) {
      size_t count = 0;
      // An odd count of a triple quote in the value means a multi-line string opens on this line
      // and stays open.
      for (size_t at = value.find(quotes); at != std::string_view::npos; at = value.find(quotes, at + 3)) ++count;
      if (count % 2 == 1) multiline = quotes;
    }
  }
  return false;
}

// Builds the new config.toml text. The text outside the block is checked first, and the block is
// spliced in only when neither check finds a conflict.
support::Result<std::string> codexConfig(std::string_view file, std::string_view rel) {
  auto text = readOr(file, "");
  if (!text) return Fail(text.error());
  auto at = findMarkers(*text, file, kCodexBegin, kCodexEnd);
  if (!at) return Fail(at.error());
  // Outside the block: the text before it, and the text after it, which
  // the block's own table header governs.
  const std::string_view before = *at ? std::string_view(*text).substr(0, (*at)->begin) : std::string_view(*text);
  // Without markers the whole file is "before" and "after" is empty.
  const std::string_view after = *at ? std::string_view(*text).substr((*at)->end) : std::string_view();
  if (definesServerTable(before, {}) || definesServerTable(after, {})) {
    return Fail(Errorf("{}: [mcp_servers.modpact] is already defined outside the modpact block", rel));
  }
  // Keys after the block with no table header of their own are read as keys
  // of the block's table.
  if (definesServerTable(after, {"mcp_servers", "modpact"})) {
    return Fail(Errorf("{}: keys after the modpact block would belong to its [mcp_servers.modpact] table; move them "
                       "above the block or under a table header of their own",
                       rel));
  }
  return splice(*text, *at, kCodexBlock);
}

}  // namespace

namespace detail {

// stat follows links, so a dangling link is not a marker; any file type, including a folder,
// counts.
bool anyMarker(std::string_view base, const std::vector<std::string_view>& markers) {
  for (std::string_view marker : markers) {
    struct stat st {};
    if (::stat(path::Join(base, marker).c_str(), &st) == 0) return true;
  }
  return false;
}

// With an empty home, the home list stays empty.
Detected detectHarnesses(std::string_view root, std::string_view home) {
  Detected out;
  for (const Harness& h : harnesses()) {
    if (anyMarker(root, h.repositoryMarkers)) out.repository.emplace_back(h.name);
    if (!home.empty() && anyMarker(home, h.homeMarkers)) out.home.emplace_back(h.name);
  }
  return out;
}

// Trims and lowercases each input, then matches it against an id or a lowercased display name.
// Both " Claude Code " and "CODEX" resolve. Display names are returned once each, in first-seen
// order, and an empty or unmatched entry fails the whole list.
support::Result<std::vector<std::string>> resolveHarnessNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& given : names) {
    const std::string name = support::text::LowerASCII(support::text::TrimSpace(given));
    auto row = std::find_if(harnesses().begin(), harnesses().end(), [&](const Harness& h) {
      return !name.empty() && (name == h.id || name == support::text::LowerASCII(h.name));
    });
    if (row == harnesses().end()) return Fail(Errorf("unknown harness {}", support::text::Quote(given)));
    if (std::find(out.begin(), out.end(), row->name) == out.end()) out.emplace_back(row->name);
  }
  return out;
}

std::string displayPath(std::string_view base, std::string_view p) {
  auto rel = path::Rel(base, p);
  // With base "/r", "/r/AGENTS.md" shows as "AGENTS.md". A path that Rel cannot relate, or one
  // leading out of base, is shown unchanged.
  if (!rel || *rel == ".." || rel->starts_with("../")) return std::string(p);
  return *rel;
}

support::Result<std::string> managedTextFile(std::string_view file, std::string_view begin, std::string_view end,
                                             std::string_view block) {
  auto text = readOr(file, "");
  if (!text) return Fail(text.error());
  auto at = findMarkers(*text, file, begin, end);
  if (!at) return Fail(at.error());
  return splice(*text, *at, block);
}

// Computes every file's final bytes from what is on disk now, without writing anything. Any read,
// marker or merge error abandons the whole plan.
support::Result<std::vector<SetupFile>> setupFiles(std::string_view root, const std::vector<std::string>& selected) {
  auto has = [&](std::string_view name) { return std::find(selected.begin(), selected.end(), name) != selected.end(); };
  std::vector<SetupFile> plan;

  std::vector<std::pair<std::string_view, std::string_view>> skillFolders = {
      {".agents/skills/modpact", "cross-agent skill"}};
  // Claude Code gets a second copy of the skill tree in its own folder, besides the cross-agent
  // one.
  if (has("Claude Code")) skillFolders.emplace_back(".claude/skills/modpact", "Claude Code skill");
  for (const auto& [folder, purpose] : skillFolders) {
    for (const auto& [rel, bytes] : skillTree()) {
      plan.push_back({path::Join(root, folder, rel), std::string(purpose), std::string(bytes)});
    }
  }

  const std::string agents = path::Join(root, "AGENTS.md");
  auto pointer = managedTextFile(agents, kSkillBegin, kSkillEnd, kSkillBlock);
  if (!pointer) return Fail(pointer.error());
  plan.push_back({agents, "skill pointer", std::move(*pointer)});

  struct JSONFile {
    bool wanted;
    std::string_view rel;
    std::string purpose;
    std::vector<std::string> table;
    json::Value entry;
  };
  const bool claude = has("Claude Code"), copilot = has("GitHub Copilot");
  // .mcp.json is shared by Claude Code and GitHub Copilot, and its purpose names whichever of them
  // is selected. Copilot also gets .vscode/mcp.json, whose entries live under "servers".
  const JSONFile jsonFiles[] = {
      {claude || copilot, ".mcp.json",
       claude && copilot ? "Claude Code / GitHub Copilot CLI MCP server"
                         : (claude ? "Claude Code MCP server" : "GitHub Copilot CLI MCP server"),
       {"mcpServers"}, serverEntry()},
      {has("Cursor"), ".cursor/mcp.json", "Cursor MCP server", {"mcpServers"}, serverEntry()},
      {copilot, ".vscode/mcp.json", "GitHub Copilot MCP server", {"servers"}, serverEntry()},
      {has("Gemini CLI"), ".gemini/settings.json", "Gemini CLI MCP server", {"mcpServers"}, serverEntry()},
      {has("OpenCode"), "opencode.json", "OpenCode MCP server", {"mcp", "servers"}, openCodeEntry()},
  };
  for (const JSONFile& f : jsonFiles) {
    if (!f.wanted) continue;
    const std::string file = path::Join(root, f.rel);
    auto body = mergeJSONConfig(file, f.table, f.entry);
    // Merge errors are prefixed with the relative path; codexConfig names the file itself.
    if (!body) return Fail(support::Error::Wrap(f.rel, body.error()));
    plan.push_back({file, f.purpose, std::move(*body)});
  }

  if (has("Codex")) {
    const std::string file = path::Join(root, ".codex/config.toml");
    auto body = codexConfig(file, ".codex/config.toml");
    if (!body) return Fail(body.error());
    plan.push_back({file, "Codex MCP server", std::move(*body)});
  }

  // Sorting by full path makes the report order independent of the order in which entries were
  // added; stable_sort keeps insertion order for equal paths.
  std::stable_sort(plan.begin(), plan.end(), [](const SetupFile& a, const SetupFile& b) { return a.path < b.path; });
  return plan;
}

}  // namespace detail

constexpr Option kSetup[] = {
    {.name = "--check"},
    {.name = "--dry-run"},
    {.name = "--harness",
     .kind = OptionKind::List,
     .separator = ',',
     .missing = "--harness needs a comma-separated value"},
    {.name = "--all"},
};
constexpr OptionTable kSetupOptions{
    .command = "setup", .options = kSetup, .positionals = Positionals::None, .equalsValue = true};

// Returns 2 for usage errors, 1 for failures or a stale --check, and 0 otherwise. Files written
// before a failure stay written.
int App::setup(const std::vector<std::string>& args) {
  auto opts = Read<kSetupOptions>(args, *Err);
  if (!opts) return 2;
  const bool check = opts->Flag<"--check">(), dryRun = opts->Flag<"--dry-run">(), all = opts->Flag<"--all">();
  const bool harnessGiven = opts->Given<"--harness">();
  const std::vector<std::string> names = opts->Values<"--harness">();
  if (check && dryRun) {
    support::Print(*Err, "setup: --check and --dry-run cannot be combined\n");
    return 2;
  }
  if (all && harnessGiven) {
    support::Print(*Err, "setup: --all and --harness cannot be combined\n");
    return 2;
  }

  const std::string dir = root();
  // Without a home folder no home markers are examined.
  const detail::Detected detected = detail::detectHarnesses(dir, home());
  std::vector<std::string> selected;
  if (all) {
    for (const auto& h : harnesses()) selected.emplace_back(h.name);
  } else if (harnessGiven) {
    auto resolved = detail::resolveHarnessNames(names);
    if (!resolved) {
      support::Print(*Err, "setup: {}\n", resolved.error());
      return 2;
    }
    selected = std::move(*resolved);
  } else {
    // By default only harnesses found in the repository are configured; those found only in the
    // home folder are just hinted at.
    selected = detected.repository;
  }
  auto isIn = [](const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };

  // The plan is computed before any report line, so a plan error prints only the error and writes
  // nothing.
  auto plan = detail::setupFiles(dir, selected);
  if (!plan) {
    support::Print(*Err, "setup: {}\n", plan.error());
    return 1;
  }

  if (selected.empty()) {
    support::Print(*Err, "setup: no supported harness detected; installing cross-agent guidance only\n");
  } else {
    support::Print(*Err, "setup: detected {}\n", fmt::join(selected, ", "));
  }
  // Hints only at harnesses found in the home folder that are neither found in the repository nor
  // selected.
  for (const auto& h : harnesses()) {
    if (!isIn(detected.home, h.name) || isIn(detected.repository, h.name) || isIn(selected, h.name)) continue;
    support::Print(*Err, "setup: {} detected on this machine; pass --harness {} to configure it in this repository\n",
                   h.name, h.id);
  }
  if (isIn(selected, "Hermes Agent")) support::Print(*Err, "setup: {}\n", kHermesNote);
  if (isIn(selected, "OpenClaw")) support::Print(*Err, "setup: {}\n", kOpenClawNote);

  int count = 0;
  for (const detail::SetupFile& f : *plan) {
    const std::string shown = detail::displayPath(dir, f.path);
    auto existing = support::ReadFileLimited(f.path, manifest::MaxFileBytes);
    // Byte-equal files are reported as current and are not counted.
    if (existing && *existing == f.body) {
      support::Print(*Out, "current {} ({})\n", shown, f.purpose);
      continue;
    }
    // A read error other than a missing file stops the run.
    if (!existing && !existing.error().Is(support::ErrorKind::NotExist)) {
      support::Print(*Err, "setup: {}: {}\n", shown, existing.error());
      return 1;
    }
    support::Print(*Out, "{} {} ({})\n", check ? "missing" : (dryRun ? "would write" : "write"), shown, f.purpose);
    // Counts both missing and stale files.
    ++count;
    if (check || dryRun) continue;

    // Through a link the file it leads to is written, and never one outside
    // the repository; an existing file keeps its permissions.
    auto target = support::WriteTargetInside(dir, f.path);
    if (!target) {
      support::Print(*Err, "setup: {}: {}\n", shown, target.error());
      return 1;
    }
    mode_t mode = 0644;
    // A regular target file keeps its permission bits, and anything else is written as 0644; stat
    // follows links here as well.
    if (struct stat st {}; ::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    // Creates the parent folders first, and writes the file only if that succeeded.
    auto written = support::MkdirAll(path::Dir(*target), 0755);
    if (written) written = support::WriteFileAtomic(*target, f.body, mode);
    if (!written) {
      support::Print(*Err, "setup: {}: {}\n", shown, written.error());
      return 1;
    }
  }

  // In --check mode any missing or stale file makes the run fail.
  if (check && count > 0) {
    support::Print(*Err, "setup: {} file(s) missing or stale\n", count);
    return 1;
  }
  if (dryRun) {
    support::Print(*Err, "setup: dry run; {} file(s) would change\n", count);
  } else if (check) {
    support::Print(*Err, "setup: agent guidance is current\n");
  } else {
    support::Print(*Err, "setup: wrote {} file(s); modpact itself was not installed\n", count);
  }
  return 0;
}

}  // namespace modpact::cli
