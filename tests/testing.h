// The end-to-end tests' own helpers: the consumer of the lifecycle tests, a
// module with a real Cargo project, and the dependency acme that exports one
// crate to it; and the consumer of the commands that work from the lock
// (fetch, wire, show, remove), whose dependencies are served as bare
// repositories over file:// and locked by a real add.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "internal/testing/testing.h"
#include "tests/harness.h"

namespace modpact::e2e {

// The digest of bytes as the lock records it ("sha256:" and the hex).
inline std::string sha256(const std::string& bytes) {
  return "sha256:" + testkit::RunTool("", "sha256sum", {}, bytes).substr(0, 64);
}

inline const std::string kConsumer = "# the app\nschema: 1\nmodule:\n  id: app # ours\n";
inline const std::string kCargo =
    "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";
inline const std::string kAcme =
    "schema: 1\nmodule:\n  id: acme\n  description: Parsing helpers\n  exports:\n"
    "    - {ecosystem: cargo, name: acme}\n";

// A Git repository at dir with the consumer's manifest and Cargo project,
// committed.
inline void MakeCargoConsumer(const std::string& dir) {
  testkit::Git("", {"init", "-q", dir});
  testkit::WriteFile(dir + "/pactmodule.yml", kConsumer);
  testkit::WriteFile(dir + "/Cargo.toml", kCargo);
  testkit::WriteFile(dir + "/src/main.rs", "fn main() {}\n");
  testkit::Git(dir, {"add", "."});
  testkit::Git(dir, {"commit", "-q", "-m", "app"});
}

// An agent card that names its agent.
inline std::string cardJSON(const std::string& name) {
  return R"({"name":")" + name +
         R"(","description":"d","version":"1","supportedInterfaces":[{"url":"https://agents.example.com/a2a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
}


// A dependency that publishes the include folder as its surface.
inline const std::string kSurfaced =
    "schema: 1\nmodule:\n  id: acme\n  description: Parsing helpers\n  surface: include\n  exports:\n"
    "    - {ecosystem: cargo, name: acme}\n";

class LockedConsumer : public ::testing::Test {
 protected:
  Sandbox sb_;
  testkit::IsolatedGit git_{sb_.Home()};
  const std::string app_ = sb_.Dir() + "/app";

  void SetUp() override { MakeCargoConsumer(app_); }

  // The dependency repository of the name, made on first use.
  testkit::GitRepo& dep(const std::string& name) {
    auto& r = deps_[name];
    if (!r) r = std::make_unique<testkit::GitRepo>(sb_.Dir() + "/src/" + name, sb_.Dir() + "/remotes/" + name + ".git");
    return *r;
  }
  std::string url(const std::string& name) { return dep(name).URL(); }

  // Commits the files as the dependency's next commit and adds it to the
  // consumer with the extra words; gives the commit.
  std::string addDependency(const std::string& name, const testkit::Tree& files,
                            const std::vector<std::string>& extra = {}) {
    const std::string commit = dep(name).CommitFiles(files, name);
    std::vector<std::string> words = {"add", url(name)};
    words.insert(words.end(), extra.begin(), extra.end());
    Result r = run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    return commit;
  }

  // A run in the consumer's folder.
  Result run(const std::vector<std::string>& words, RunOptions opts = {}) const {
    opts.dir = "app";
    return sb_.Run(words, opts);
  }

  std::string read(const std::string& rel) const { return testkit::ReadFile(app_ + "/" + rel); }
  // Every file of the consumer outside .git.
  std::map<std::string, std::string> files() const { return testkit::TreeState(app_, {".git"}); }

  // A command line refused from the state that prepare leaves: its exit
  // code, its one message, nothing on standard output and no file changed.
  struct Refusal {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  // Runs each case from the consumer as it is now, which is put back after
  // every case.
  void expectRefusals(const std::vector<Refusal>& cases) {
    const auto start = files();
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.prepare) c.prepare();
      const auto before = files();
      Result r = run(c.words);
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(files(), before);
      restore(start);
    }
  }

  // Puts the consumer's folders and files back as the state lists them.
  void restore(const std::map<std::string, std::string>& state) const {
    for (const auto& [rel, entry] : files()) {
      if (!state.contains(rel)) std::filesystem::remove_all(app_ + "/" + rel);
    }
    for (const auto& [rel, entry] : state) {
      if (entry == "dir") {
        std::filesystem::create_directories(app_ + "/" + rel);
        continue;
      }
      // The entry is the file's mode in four octal digits, a space and its
      // bytes.
      testkit::WriteFile(app_ + "/" + rel, entry.substr(5), (std::stoi(entry.substr(0, 4), nullptr, 8) & 0100) != 0);
    }
  }

 private:
  std::map<std::string, std::unique_ptr<testkit::GitRepo>> deps_;
};

}  // namespace modpact::e2e
