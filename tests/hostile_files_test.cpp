// The files of a cloned repository are someone else's: a committed link to
// /dev/zero in place of a file that a command reads, or a link into the
// clone's Git folder, makes every command end in bounded time, either doing
// its job or refusing with a message that names the file, and nothing
// outside the repository (a sentinel folder beside it, the Git
// configuration) changes.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;

class HostileFiles : public LockedConsumer {
 protected:
  // A copy of the locked consumer in which file is a link to target.
  std::string plant(const std::string& name, const std::string& file, const std::string& target) {
    const std::string dir = sb_.Dir() + "/cases/" + name;
    fs::create_directories(sb_.Dir() + "/cases");
    fs::copy(app_, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(dir + "/" + file);
    fs::create_symlink(target, dir + "/" + file);
    return dir;
  }
};

// The assistant server's status tool, called once.
const std::string kMCPStatus =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"status","arguments":{"offline":true}}})"
    "\n";

TEST_F(HostileFiles, EveryReaderEndsAndNamesTheFileItRefuses) {
  addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  WriteFile(sb_.Dir() + "/sentinel/notes", "precious\n");
  const auto sentinel = testkit::TreeState(sb_.Dir() + "/sentinel", {});

  struct Hostile {
    std::string file, target;
  };
  const Hostile files[] = {
      {"AGENTS.md", "/dev/zero"},    {"Cargo.toml", "/dev/zero"},      {"package.json", "/dev/zero"},
      {"pyproject.toml", "/dev/zero"}, {"go.mod", "/dev/zero"},        {"pactmodule.lock", "/dev/zero"},
      {"AGENTS.md", ".git/config"},  {"Cargo.toml", ".git/config"},
  };
  struct Command {
    std::vector<std::string> words;
    std::string stdinData;
  };
  const Command commands[] = {
      {{"status", "--offline", "-v"}, ""}, {{"doctor"}, ""},     {{"wire", "--no-refresh"}, ""},
      {{"remove", "acme"}, ""}, {{"sync"}, ""}, {{"mcp"}, kMCPStatus},
  };
  int n = 0;
  for (const Hostile& h : files) {
    for (const Command& c : commands) {
      const std::string name = std::to_string(n++);
      SCOPED_TRACE(h.file + " -> " + h.target + ": " + c.words.front() + " (case " + name + ")");
      const std::string dir = plant(name, h.file, h.target);
      const std::string config = ReadFile(dir + "/.git/config");
      std::vector<std::string> words = {"--timeout", "20s"};
      words.insert(words.end(), c.words.begin(), c.words.end());
      RunOptions opts{.dir = "cases/" + name};
      if (!c.stdinData.empty()) opts.stdinData = c.stdinData;
      const auto start = std::chrono::steady_clock::now();
      Result r = sb_.Run(words, opts);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
      // A command that fails says which file it refused (status in its
      // report); one that read nothing of it does its job. doctor's exit
      // code also says whether this machine's tools are ready, which is not
      // this test's business: its verdict line shows that it did its job.
      const bool didItsJob =
          r.code == 0 || (c.words.front() == "doctor" && r.err.find(" prerequisite(s): ") != std::string::npos);
      if (!didItsJob) {
        EXPECT_NE((r.err + r.out).find(h.file), std::string::npos) << r.out << r.err;
      }
      EXPECT_EQ(ReadFile(dir + "/.git/config"), config);
      EXPECT_TRUE(fs::is_symlink(dir + "/" + h.file));
      EXPECT_EQ(testkit::TreeState(sb_.Dir() + "/sentinel", {}), sentinel);
    }
  }
}

TEST_F(HostileFiles, TheRosterIsNeverWrittenIntoTheGitFolder) {
  addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  struct Case {
    std::string target, err;
  };
  const std::string git = fs::canonical(sb_.Dir()).string() + "/cases/";
  const Case cases[] = {
      {".git/config", "sync: AGENTS.md: a symbolic link leads into the repository's Git folder, to " + git +
                          "git/.git/config\n"},
      {"/dev/zero", "sync: AGENTS.md: a symbolic link leads outside the repository, to /dev/zero\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string name = c.target == "/dev/zero" ? "zero" : "git";
    const std::string dir = plant(name, "AGENTS.md", c.target);
    const std::string config = ReadFile(dir + "/.git/config");
    Result r = sb_.Run({"sync"}, {.dir = "cases/" + name});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(dir + "/.git/config"), config);
    EXPECT_EQ(testkit::Git(dir, {"status", "--porcelain"}).find("fatal"), std::string::npos);
  }
}

}  // namespace
}  // namespace modpact::e2e
