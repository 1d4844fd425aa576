// modpact fetch as a user runs it: the caches rebuilt from the lock alone,
// proved against the locked commit, digest and surface, and the refusals
// that leave the consumer as it was.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "tests/silent_server.h"
#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;

class FetchCommand : public LockedConsumer {};

TEST_F(FetchCommand, RebuildsTheCachesFromTheLock) {
  const std::string acme = addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  const std::string beta = addDependency("beta", {{"pactmodule.yml", "schema: 1\nmodule:\n  id: beta\n"}}, {"--no-wire"});
  const std::string manifest = read("pactmodule.yml"), lock = read("pactmodule.lock"), cargo = read("Cargo.toml");
  fs::remove_all(app_ + "/.modpact");

  // The ids in the order given, each once.
  Result r = run({"fetch", "beta", "acme", "beta"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "beta: fetched " + beta + "\nacme: fetched " + acme + "\n");
  EXPECT_EQ(r.err, "fetched 2 locked dependency cache(s)\n");
  EXPECT_EQ(read(".modpact/cache/acme/pactmodule.yml"), kAcme);
  EXPECT_EQ(read(".modpact/cache/acme/meta.yml"), "commit: " + acme + "\nmethod: lock-sparse\n");
  // fetch reads the manifest and the lock, and wires nothing.
  EXPECT_EQ(read("pactmodule.yml"), manifest);
  EXPECT_EQ(read("pactmodule.lock"), lock);
  EXPECT_EQ(read("Cargo.toml"), cargo);

  // A failing id ends the run; the ones before it keep their new caches,
  // and nothing is printed for them.
  fs::remove_all(app_ + "/.modpact");
  r = run({"fetch", "acme", "nope", "beta"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fetch: dependency nope has no complete lock entry\n");
  EXPECT_EQ(read(".modpact/cache/acme/pactmodule.yml"), kAcme);
  EXPECT_FALSE(testkit::Exists(app_ + "/.modpact/cache/beta"));

  // Without ids every dependency, and the JSON sorted by id.
  r = run({"fetch", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[\n  {\n    \"id\": \"acme\",\n    \"commit\": \"" + acme + "\",\n    \"manifest\": \"" + sha256(kAcme) +
                       "\",\n    \"method\": \"sparse\"\n  },\n  {\n    \"id\": \"beta\",\n    \"commit\": \"" + beta +
                       "\",\n    \"manifest\": \"" + sha256("schema: 1\nmodule:\n  id: beta\n") +
                       "\",\n    \"method\": \"sparse\"\n  }\n]\n");
  EXPECT_EQ(r.err, "fetched 2 locked dependency cache(s)\n");
}

TEST_F(FetchCommand, TheSurfaceIsProvedAgainstTheTreeTheLockRecords) {
  const std::string commit =
      addDependency("acme", {{"pactmodule.yml", kSurfaced.c_str()}, {"include/acme.h", "int acme(void);\n"}});

  // Without a recorded tree there is nothing to prove it against.
  Result r = run({"fetch", "--surface"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fetch acme: surface has no hash in pactmodule.lock; run modpact show acme --surface first\n");

  ASSERT_EQ(run({"show", "acme", "--surface"}).code, 0);
  const std::string lock = read("pactmodule.lock");
  const auto at = lock.find("surface: ");
  ASSERT_NE(at, std::string::npos) << lock;
  const std::string tree = lock.substr(at + 9, lock.find('\n', at) - at - 9);
  fs::remove_all(app_ + "/.modpact");

  r = run({"fetch", "--surface"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acme: fetched " + commit + " surface " + tree + "\n");
  EXPECT_EQ(read(".modpact/cache/acme/surface/acme.h"), "int acme(void);\n");
  EXPECT_EQ(read("pactmodule.lock"), lock);

  // A tree that is not the one recorded: the cache stays as it was.
  std::string wrong = tree;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  std::string other = lock;
  other.replace(at + 9, tree.size(), wrong);
  WriteFile(app_ + "/pactmodule.lock", other);
  const auto before = files();
  r = run({"fetch", "--surface"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fetch acme: locked surface mismatch (want " + wrong + ", got " + tree + ")\n");
  EXPECT_EQ(files(), before);
}

TEST_F(FetchCommand, Refusals) {
  const std::string commit = addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  const std::string lock = read("pactmodule.lock");
  const std::string digest = sha256(kAcme);
  auto writeManifest = [&](const std::string& text) { return [this, text] { WriteFile(app_ + "/pactmodule.yml", text); }; };
  expectRefusals({
      {"an unknown option", nullptr, {"fetch", "--all"}, 2, "fetch: unknown option --all\n"},
      {"an unknown option before a missing lock", [&] { fs::remove(app_ + "/pactmodule.lock"); }, {"fetch", "-v"}, 2,
       "fetch: unknown option -v\n"},
      {"no lock", [&] { fs::remove(app_ + "/pactmodule.lock"); }, {"fetch"}, 1,
       "fetch: pactmodule.lock is required; run modpact add or update first\n"},
      {"an invalid own manifest", writeManifest("schema: 2\nmodule:\n  id: app\n"), {"fetch"}, 2,
       "fetch: own manifest: schema 2 is newer than this tool supports (1); upgrade modpact\n"},
      {"no dependencies", writeManifest(kConsumer), {"fetch"}, 2, "fetch: no dependencies\n"},
      {"an id the manifest lacks", nullptr, {"fetch", "nope"}, 1, "fetch: dependency nope has no complete lock entry\n"},
      {"a dependency the lock lacks",
       writeManifest(read("pactmodule.yml") + "  - {id: beta, git: \"" + url("beta") + "\"}\n"), {"fetch", "beta"}, 1,
       "fetch: dependency beta has no complete lock entry\n"},
      {"a lock entry without its digest",
       [&] {
         std::string cut = lock;
         cut.erase(cut.find("        manifest: "));
         WriteFile(app_ + "/pactmodule.lock", cut);
       },
       {"fetch"}, 1, "fetch: lock: dependencies.acme.manifest: invalid sha256 hash\n"},
      {"a digest that is not the fetched bytes'",
       [&] {
         std::string other = lock;
         other.replace(other.find(digest), digest.size(), sha256("other"));
         WriteFile(app_ + "/pactmodule.lock", other);
       },
       {"fetch"}, 1, "fetch acme: locked content mismatch (commit " + commit + ", manifest " + sha256("other") + ")\n"},
  });
}

// Long work as a person at a terminal sees it: the steps that talk to a
// remote say what they do on standard error, with git's own progress, only
// when standard error is a terminal; and a command that runs out of time
// names its limit and the option that raises it.
// A word for sh -c, in single quotes.
std::string shellWord(const std::string& w) {
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(Progress, OnlyATerminalSeesTheSteps) {
  Sandbox sb;
  testkit::IsolatedGit git(sb.Home());
  testkit::GitRepo lib(sb.Dir() + "/src/lib", sb.Dir() + "/remotes/lib.git");
  const std::string commit = lib.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: lib\n"}}, "first");
  testkit::GitDaemon daemon(sb.Dir() + "/remotes");
  ASSERT_TRUE(daemon.Ready());
  const std::string url = daemon.URL("lib.git");

  const std::string app = sb.Dir() + "/app";
  testkit::Git("", {"init", "-q", app});
  WriteFile(app + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
  Result added = sb.Run({"add", url, "--no-wire"}, {.dir = "app"});
  ASSERT_EQ(added.code, 0) << added.err;

  struct Case {
    std::string name;
    bool terminal;
  };
  for (const Case& c : {Case{"a pipe", false}, Case{"a terminal", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(app + "/.modpact");
    if (!c.terminal) {
      // Exactly what the command prints anywhere but on a terminal.
      Result r = sb.Run({"fetch"}, {.dir = "app"});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, "lib: fetched " + commit + "\n");
      EXPECT_EQ(r.err, "fetched 1 locked dependency cache(s)\n");
      continue;
    }
    // script gives the command a terminal; its standard output goes to a
    // file, so what the terminal shows is standard error alone (with the
    // terminal's carriage returns before each line feed).
    const std::string line = shellWord(MODPACT_BINARY) + " fetch > out.txt";
    Result r = sb.Run({"-q", "-e", "-c", line, "/dev/null"}, {.dir = "app", .program = "script"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(testkit::ReadFile(app + "/out.txt"), "lib: fetched " + commit + "\n");
    const std::string& shown = r.out;
    EXPECT_NE(shown.find("modpact: lib: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(url), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("fetched 1 locked dependency cache(s)\r\n")) << shown;
    std::filesystem::remove(app + "/out.txt");
  }
}

TEST(Progress, TheDeadlineNamesItsLimit) {
  Sandbox sb;
  SilentServer silent;
  WriteFile(sb.Dir() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string end;  // how standard error ends
  };
  const Case cases[] = {
      {{"--timeout", "1s", "add", silent.URL()}, 1, "timed out after 1s (raise it with --timeout)\n"},
      {{"add", silent.URL(), "--timeout=1.5s"}, 1, "timed out after 1.5s (raise it with --timeout)\n"},
  };
  for (const Case& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(r.err.starts_with("add: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.end)) << r.err;
  }
}

}  // namespace
}  // namespace modpact::e2e
