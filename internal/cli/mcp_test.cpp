// The allowed roots in real folders with real links, the argument words of
// every tool, and the splitting of a command's output into lines.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/mcp.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;

// Builds the exact refusal text the resolver gives, so each case compares whole strings; the
// allowed roots appear joined with ", " in the order shown by line(), as the two-root case below
// shows.
std::string refusal(const std::string& path, const std::string& allowed) {
  return "root outside allowed roots: " + path + "; allowed: " + allowed +
         "; start the server with --roots or --any-root to widen";
}

// The answer of a resolve: the path, or the refusal's text.
std::string answer(const support::Result<std::string>& r) { return r ? *r : r.error().Text(); }

// Flag words are split at commas, trimmed, stripped of empty pieces and duplicates, then sorted:
// {" /b,/a", "/a,,", " , "} gives /a and /b.
TEST(MCPRoots, SplitFlags) {
  EXPECT_EQ(splitMCPRootFlags({" /b,/a", "/a,,", " , "}), (std::vector<std::string>{"/a", "/b"}));
  // Words made only of commas and spaces leave no roots at all.
  EXPECT_TRUE(splitMCPRootFlags({",, ,"}).empty());
}

// Builds repo/sub, other and outside/secret, with repo/lnk pointing to outside/secret and
// repo/toother pointing to other, then runs from inside repo.
TEST(MCPRoots, Resolve) {
  testkit::TempDir tmp;
  const std::string base = tmp.path();
  fs::create_directories(base + "/repo/sub");
  fs::create_directories(base + "/other");
  fs::create_directories(base + "/outside/secret");
  fs::create_symlink(base + "/outside/secret", base + "/repo/lnk");
  fs::create_symlink(base + "/other", base + "/repo/toother");
  testkit::CwdGuard cwd(base + "/repo");

  // An empty startup root with no flags still allows the working folder, shown as ".".
  auto roots = newMCPRoots("", {}, false);
  EXPECT_EQ(roots->line(), "effective roots: .");
  // "." given both as the startup root and as a flag appears once, and the flag roots follow it
  // sorted.
  auto withFlags = newMCPRoots(".", {" /b,/a", "/a,,", "."}, false);
  EXPECT_EQ(withFlags->line(), "effective roots: ., /a, /b");
  // With any root the list of roots is not shown at all.
  EXPECT_EQ(newMCPRoots(".", {}, true)->line(), "effective roots: any (--any-root)");

  struct Case {
    std::string root, want;
  };
  // A missing descendant such as sub/new/dir is accepted. A refusal names the path as written,
  // joined to the working folder, while the check follows links. So lnk is refused although
  // repo/lnk lies lexically inside, and toother/../repo/sub climbs from other to base and back
  // into repo/sub.
  const Case cases[] = {
      {"", base + "/repo"},
      {"sub", base + "/repo/sub"},
      {"sub/new/dir", base + "/repo/sub/new/dir"},
      {base + "/repo/sub", base + "/repo/sub"},
      {"../other", refusal(base + "/other", ".")},
      {"lnk", refusal(base + "/repo/lnk", ".")},
      // The parent of the link's target, as the system opens it, not ROOT/x.
      {"lnk/../x", refusal(base + "/repo/x", ".")},
      {"toother/../repo/sub", base + "/repo/sub"},
      {"/", refusal("/", ".")},
  };
  // answer folds success and refusal into one string, so one table holds both kinds of case.
  for (const Case& c : cases) EXPECT_EQ(answer(roots->resolveRoot(c.root)), c.want) << c.root;

  // resolveInside is relative to the accepted root.
  EXPECT_EQ(answer(roots->resolveInside(base + "/repo/sub", "")), base + "/repo/sub");
  // From repo/sub, "../../other" reaches base/other, which is outside, so it is refused with the
  // joined path.
  EXPECT_EQ(answer(roots->resolveInside(base + "/repo/sub", "../../other")), refusal(base + "/other", "."));

  // With any root: made absolute and link-resolved, never refused.
  auto any = newMCPRoots(".", {}, true);
  // Without a check, the link is followed and its real target is returned.
  EXPECT_EQ(answer(any->resolveRoot("lnk")), base + "/outside/secret");
  // ".." after a link climbs from the target's parent, giving outside/x, which is why the same
  // path was refused above.
  EXPECT_EQ(answer(any->resolveRoot("lnk/../x")), base + "/outside/x");
}

// The flag root "later" does not exist when the roots are built, yet it is still listed in the
// refusal.
TEST(MCPRoots, FlagFolderThatAppearsLater) {
  testkit::TempDir tmp;
  const std::string later = tmp.path() + "/later";
  testkit::CwdGuard cwd(tmp.path());
  fs::create_directories(tmp.path() + "/repo");
  auto roots = newMCPRoots(tmp.path() + "/repo", {later}, false);
  EXPECT_EQ(answer(roots->resolveRoot(later + "/x")),
            refusal(later + "/x", tmp.path() + "/repo, " + later));
  fs::create_directories(later);
  // Once the folder exists, the same roots object accepts it without being rebuilt, so flag roots
  // are checked on each call; x itself need not exist.
  EXPECT_EQ(answer(roots->resolveRoot(later + "/x")), later + "/x");
}

// The URI scheme is matched without regard to case, and an empty host or "localhost" is accepted.
// Percent escapes are decoded. Another host, another scheme, an empty or relative path, or a bad
// escape gives no path.
TEST(MCPRoots, ClientRootsAndFileURIs) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/proj", "/home/u/proj"},
      {"FILE://localhost/home/u/lib", "/home/u/lib"},
      {"file:///a/b%25c", "/a/b%c"},
      {"file://elsewhere/home/u", std::nullopt},
      {"mem:/scratch", std::nullopt},
      {"file:", std::nullopt},
      {"file:relative", std::nullopt},
      {"%zz", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fileRootPath(c.uri), c.path) << c.uri;

  // setClient adds client roots next to the startup root: "proj/" is the same folder as "proj",
  // and a missing folder still counts as an entry.
  testkit::TempDir tmp;
  fs::create_directories(tmp.path() + "/repo");
  fs::create_directories(tmp.path() + "/proj");
  auto roots = newMCPRoots(tmp.path() + "/repo", {}, false);
  roots->setClient({tmp.path() + "/proj", tmp.path() + "/proj/", tmp.path() + "/missing"});
  ASSERT_EQ(roots->entries().size(), 3u);  // the second proj is a duplicate
  EXPECT_EQ(answer(roots->resolveRoot(tmp.path() + "/proj/a")), tmp.path() + "/proj/a");
  // Each setClient replaces the previous client list, so an empty list withdraws proj.
  roots->setClient({});
  EXPECT_FALSE(roots->resolveRoot(tmp.path() + "/proj/a").has_value());
}

// Even with any root, a "::" transport is refused in a URL or in a --git value, whatever its case
// (EXT::).
TEST(MCPRoots, CommandTransportsAreRefused) {
  testkit::TempDir tmp;
  auto roots = newMCPRoots(tmp.path(), {}, true);
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"add", "ext::sh -c id"}, {"add", "fd::3"}, {"set", "lib", "--git", "EXT::sh"}}) {
    auto r = guardMCPPathArguments(*roots, tmp.path(), words);
    ASSERT_FALSE(r.has_value()) << words[1];
    EXPECT_NE(r.error().Text().find(":: transport, which modpact does not allow"), std::string::npos)
        << r.error().Text();
  }
}

// Only words that the command reads as paths or Git sources are checked. status ids, a word
// starting with "-", an scp-style URL and a missing option value pass. Relative paths resolve
// against repo, and file URIs are decoded before the check.
TEST(MCPRoots, GuardedWords) {
  testkit::TempDir tmp;
  const std::string repo = tmp.path() + "/repo";
  fs::create_directories(repo);
  fs::create_directories(tmp.path() + "/x");
  auto roots = newMCPRoots(repo, {}, false);
  const std::string allowed = repo;
  struct Case {
    std::vector<std::string> words;
    std::string refused;  // empty: accepted
  };
  // The cases follow the command's own reading of the words: an option swallows the next word even
  // when that word looks like an option, and a "#ref" suffix is cut off before the path is
  // checked.
  const Case cases[] = {
      {{"validate", "pactmodule.yml", "../x/pactmodule.yml", "--json"}, tmp.path() + "/x/pactmodule.yml"},
      {{"validate", "", "--json"}, ""},
      {{"validate", "-../x", "--json"}, ""},
      {{"add", "https://example.com/a.git", "--vendor-path", "deps/lib"}, ""},
      {{"add", "https://example.com/a.git", "--vendor-path", "../x"}, tmp.path() + "/x"},
      {{"add", "git@example.com:a/b.git"}, ""},
      {{"add", "../x"}, tmp.path() + "/x"},
      {{"add", "FILE://" + tmp.path() + "/x"}, tmp.path() + "/x"},
      {{"add", "file://" + repo + "/dep%20one"}, ""},
      {{"set", "lib", "--git", "/etc"}, "/etc"},
      {{"set", "lib", "--vendor-path", "/tmp"}, "/tmp"},
      {{"set", "lib", "--git"}, ""},
      {{"who", "--path", "../x"}, tmp.path() + "/x"},
      {{"sync", "--target", "/etc/passwd"}, "/etc/passwd"},
      {{"sync", "--check"}, ""},
      {{"status", "../x"}, ""},
      // The words as the command reads them: "--vendor-path" takes "--id" as
      // its value, so the URL that add fetches is the path after it.
      {{"add", "--vendor-path", "--id", tmp.path() + "/x", "--vendor", "copy"}, tmp.path() + "/x"},
      {{"add", "--id", "--vendor-path", "../x", "--vendor", "copy"}, tmp.path() + "/x"},
      {{"add", "../x#main"}, tmp.path() + "/x"},
      {{"set", "lib", "--ref", "--git", "--git", "../x"}, tmp.path() + "/x"},
      // Words that the command refuses run nothing.
      {{"add", "a", "b"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto r = guardMCPPathArguments(*roots, repo, c.words);
    std::string label = c.words.empty() ? "(none)" : c.words.front() + " " + (c.words.size() > 1 ? c.words[1] : "");
    // A refused-looking case that passes prints its error text here, and an accepted one that
    // fails shows the refusal.
    if (c.refused.empty()) {
      EXPECT_TRUE(r.has_value()) << label << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.has_value()) << label;
      // Only repo is allowed, because there are no flags and no client roots.
      EXPECT_EQ(r.error().Text(), refusal(c.refused, allowed)) << label;
    }
  }
}

// Parses the JSON, decodes it into record R the way a tool call does, and returns the words that
// the call would run.
template <typename R>
std::vector<std::string> wordsOf(const std::string& args) {
  return mcpWords(mcpDecodeInput<R>(json::Parse(args).value()));
}

// Empty strings and false switches add nothing, and root never becomes a word. Read tools end with
// --json while write tools do not. Words follow the order in mcpWords, not the order in the JSON.
// contact sends "-" in place of its message.
TEST(MCPTools, ArgumentWords) {
  using W = std::vector<std::string>;
  struct Case {
    W got, want;
  };
  const Case cases[] = {
      {wordsOf<MCPWhoInput>(R"({})"), W{"who", "--json"}},
      {wordsOf<MCPWhoInput>(R"({"id":"lib","intent":"change","path":"src/a.go","root":"x"})"),
       W{"who", "lib", "--intent", "change", "--path", "src/a.go", "--json"}},
      {wordsOf<MCPWhoInput>(R"({"id":"","intent":""})"), W{"who", "--json"}},
      {wordsOf<MCPShowInput>(R"({"id":"lib","surface":true})"), W{"show", "lib", "--surface", "--json"}},
      {wordsOf<MCPShowInput>(R"({"surface":false})"), W{"show", "--json"}},
      {wordsOf<MCPStatusInput>(R"({"ids":["a","b"],"offline":true,"verbose":true})"),
       W{"status", "a", "b", "--offline", "-v", "--json"}},
      {wordsOf<MCPValidateInput>(R"({"files":["b.yml","a.lock"]})"), W{"validate", "b.yml", "a.lock", "--json"}},
      {wordsOf<MCPDoctorInput>(R"({"root":"x"})"), W{"doctor", "--json"}},
      {wordsOf<MCPFetchInput>(R"({"ids":["z","a"],"surface":true})"), W{"fetch", "z", "a", "--surface", "--json"}},
      {wordsOf<MCPExplainInput>(R"({"path":"module.id"})"), W{"explain", "module.id", "--json"}},
      {wordsOf<MCPUsageInput>(R"({"prompt":true})"), W{"usage", "--prompt", "--json"}},
      {wordsOf<MCPUsageInput>(R"({})"), W{"usage", "--json"}},
      {wordsOf<MCPAddInput>(
           R"({"url":"u","id":"i","path":"p","track":"floating","wire":["npm","cargo"],"noWire":true,"vendor":"copy","vendorPath":"deps/x","noRefresh":true})"),
       W{"add", "u", "--id", "i", "--path", "p", "--track", "floating", "--wire", "npm,cargo", "--no-wire",
         "--vendor", "copy", "--vendor-path", "deps/x", "--no-refresh"}},
      {wordsOf<MCPAddInput>(R"({"url":"u","id":""})"), W{"add", "u"}},
      {wordsOf<MCPUpdateInput>(R"({})"), W{"update"}},
      {wordsOf<MCPUpdateInput>(R"({"review":false})"), W{"update", "--no-review"}},
      {wordsOf<MCPUpdateInput>(R"({"ids":["b","a"],"check":true,"review":true,"followMoves":true,"noRefresh":true})"),
       W{"update", "b", "a", "--check", "--review", "--follow-moves", "--no-refresh"}},
      {wordsOf<MCPSetInput>(R"({"id":"x","ref":"main","dryRun":true})"), W{"set", "x", "--ref", "main", "--dry-run"}},
      {wordsOf<MCPSetInput>(
           R"({"id":"x","git":"g","ref":"r","path":"p","track":"t","newId":"n","vendor":"v","vendorPath":"vp","noVendor":true,"force":true,"dryRun":true,"noRefresh":true})"),
       W{"set", "x", "--git", "g", "--ref", "r", "--path", "p", "--track", "t", "--id", "n", "--vendor", "v",
         "--vendor-path", "vp", "--dry-run", "--no-vendor", "--force", "--no-refresh"}},
      {wordsOf<MCPWireInput>(R"({"id":"lib","ecosystem":"npm","noRefresh":true})"),
       W{"wire", "lib", "--ecosystem", "npm", "--no-refresh"}},
      {wordsOf<MCPSyncInput>(R"({"check":true,"brief":true,"target":"CLAUDE.md"})"),
       W{"sync", "--check", "--brief", "--target", "CLAUDE.md"}},
      {wordsOf<MCPSyncInput>(R"({"target":"--help"})"), W{"sync", "--target", "--help"}},
      {wordsOf<MCPContactInput>(R"({"id":"lib","intent":"change","message":"hi","wait":true})"),
       W{"contact", "lib", "--intent", "change", "--message", "-", "--wait"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(MCPTools, SchemasAndResults) {
  // review is a plain optional boolean in the schema.
  json::Value schema = support::mcp::InputSchema(mcpFieldSchemas<MCPUpdateInput>());
  // review is optional, so an absent value differs from false.
  EXPECT_EQ(json::Marshal(schema["properties"]["review"]),
            R"({"type":"boolean","description":"show or suppress manifest and surface diffs"})");
  EXPECT_EQ(json::Marshal(support::mcp::InputSchema(mcpFieldSchemas<MCPContactInput>())["required"]),
            R"(["id","intent","message"])");
  // A record with no required field has no "required" key at all.
  EXPECT_FALSE(support::mcp::InputSchema(mcpFieldSchemas<MCPWhoInput>()).contains("required"));
  // Empty parts of a result are left out, but exitCode is always written, even when it is 0.
  EXPECT_EQ(json::Marshal(mcpResultJSON({})), R"({"exitCode":0})");
  MCPCommandResult full{1, json::Value::array(), {"r"}, {"d"}};
  EXPECT_EQ(json::Marshal(mcpResultJSON(full)), R"({"exitCode":1,"data":[],"records":["r"],"diagnostics":["d"]})");
}

TEST(MCPTools, NonemptyLines) {
  using W = std::vector<std::string>;
  // Line endings "\r\n" and "\n" both split lines. Blank lines before or between lines stay,
  // trailing blank lines go, and input made only of blank lines gives none.
  EXPECT_EQ(nonemptyLines("a\r\n\r\nb\r\n"), (W{"a", "", "b"}));
  EXPECT_EQ(nonemptyLines("\n\na\n"), (W{"", "", "a"}));
  EXPECT_EQ(nonemptyLines("\r\n\n"), W{});
  EXPECT_EQ(nonemptyLines("one"), W{"one"});
}

}  // namespace
}  // namespace modpact::cli
