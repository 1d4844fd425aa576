// Helpers that the command layer's tests share, besides the general ones of
// internal/testing (which this namespace takes in): a consuming repository
// whose dependencies are real Git repositories served through file:// URLs,
// with the lock entries and cache folders that the lifecycle commands leave,
// for the tests of the commands that work from the lock (show, wire, fetch);
// and the agents of the card checks.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/a2a/snapshot.h"
#include "internal/cache/cache.h"
#include "internal/cli/app.h"
#include "internal/lock/load.h"
#include "internal/lock/write.h"
#include "internal/manifest/records.h"
#include "internal/testing/consumer.h"
#include "internal/testing/testing.h"

namespace modpact::cli::clitest {

using namespace ::modpact::testkit;

// The consumer's Cargo.toml before any wiring.
inline const std::string kCargo =
    "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";

// What a command printed and returned.
struct Ran {
  std::string out;
  std::string err;
  int code = -1;
};

// A dependency as its repository published it.
struct Published {
  std::string id;
  std::string url;
  std::string commit;
  std::string bytes;  // its pactmodule.yml
};

class LockedTest : public testkit::ConsumerTest {
 protected:
  // A dependency manifest with the module's id and description and the
  // further YAML lines given (at the top level).
  static std::string manifestOf(const std::string& id, const std::string& more = "") {
    return "schema: 1\nmodule:\n  id: " + id + "\n  description: The " + id + " library\n" + more;
  }

  // Commits the files and pactmodule.yml (from the manifest text) as the
  // whole tree of the dependency's repository and pushes it.
  Published publish(const std::string& id, const std::string& manifestText, testkit::Tree files = {}) {
    files["pactmodule.yml"] = testkit::TreeFile(manifestText);
    return Published{id, url(id), commitDependency(id, files), manifestText};
  }

  // The own manifest with the dependency lines given (YAML list items under
  // "dependencies:").
  void writeOwn(const std::string& dependencies, const std::string& more = "") {
    testkit::WriteFile(root + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n  description: The app\n" + more +
                                                       (dependencies.empty() ? "" : "dependencies:\n" + dependencies));
  }
  // One dependency line of the own manifest.
  static std::string dependencyLine(const Published& p, const std::string& extra = "") {
    return "  - {id: " + p.id + ", git: \"" + p.url + "\", ref: main" + extra + "}\n";
  }

  static manifest::LockedDependency entryOf(const Published& p) {
    manifest::LockedDependency e;
    e.Git = p.url;
    e.Ref = "main";
    e.Path = ".";
    e.Commit = p.commit;
    e.Manifest = a2a::Digest(p.bytes);
    return e;
  }
  void writeLock(const std::map<std::string, manifest::LockedDependency>& entries) {
    manifest::Lock l;
    l.Schema = 1;
    l.Dependencies = entries;
    ASSERT_TRUE(lock::Write(root, l));
  }
  manifest::Lock readLock() {
    auto l = lock::Load(root);
    EXPECT_TRUE(l) << l.error().Text();
    return l ? *l : manifest::Lock{};
  }
  void cache(const Published& p, const std::string& method = "archive") {
    ASSERT_TRUE(cache::Save(root, p.id, p.bytes, p.commit, method));
  }
  std::string cacheDir(const std::string& id) const { return root + "/.modpact/cache/" + id; }

  // Publishes the dependency, enters it in entries_, writes the lock of all
  // of them and, when cached, saves the dependency's cache folder.
  Published lockDependency(const std::string& id, const std::string& manifestText, testkit::Tree files = {},
                           bool cached = true) {
    Published p = publish(id, manifestText, std::move(files));
    entries_[id] = entryOf(p);
    relock();
    if (cached) cache(p);
    return p;
  }
  // Writes the lock of entries_ again.
  void relock() { writeLock(entries_); }
  std::map<std::string, manifest::LockedDependency> entries_;

  // Runs the command line through the dispatcher, as the program does.
  Ran run(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    App app;
    app.Out = &out;
    app.Err = &err;
    app.Root = root;
    app.Home = tmp_ / "home";
    app.Runner = runner_;
    const int code = app.Run(words);
    return Ran{out.str(), err.str(), code};
  }

};

// An owner with the card location and trust block given.
inline manifest::Agent agentOf(std::string name, std::string card,
                               std::optional<manifest::Trust> trust = std::nullopt) {
  manifest::Agent a;
  a.Name = std::move(name);
  a.Role = "owner";
  a.Card = std::move(card);
  a.Trust = std::move(trust);
  return a;
}

}  // namespace modpact::cli::clitest
