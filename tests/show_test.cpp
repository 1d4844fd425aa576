// modpact show as a user runs it: the module's own manifest or a cached
// dependency's, as text or JSON; the surface extracted and its tree recorded
// in the lock; and the refusals.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Exists;
using testkit::WriteFile;

class ShowCommand : public LockedConsumer {};

TEST_F(ShowCommand, TheOwnManifestOrACachedDependencys) {
  const std::string commit = addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  const std::string own = read("pactmodule.yml");
  WriteFile(app_ + "/pactmodule.yml",
            own + "agents:\n  - {name: ann, role: owner}\n  - {name: bob, role: oncall}\n");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      // No description: an empty line.
      {{"show"}, "app\n\nagent: ann (owner)\nagent: bob (oncall)\n"},
      {{"show", "acme"}, "acme\nParsing helpers\n"},
      // The last id counts.
      {{"show", "nope", "acme"}, "acme\nParsing helpers\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    Result r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "module shown\n");
  }

  // A dependency's JSON says where it comes from and which of its fields are
  // its owner's words.
  Result r = run({"show", "acme", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"origin\": \"acme@" + commit.substr(0, 7) + "\""), std::string::npos) << r.out;
  for (const char* field : {"/module", "/agents", "/policy"}) {
    EXPECT_NE(r.out.find(std::string("\"") + field + "\""), std::string::npos) << field << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("\"description\": \"Parsing helpers\""), std::string::npos) << r.out;
  // Not locked: the origin says so.
  fs::remove(app_ + "/pactmodule.lock");
  r = run({"show", "acme", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"origin\": \"acme@unlocked\""), std::string::npos) << r.out;
}

TEST_F(ShowCommand, TheSurfaceIsExtractedAndItsTreeLocked) {
  addDependency("acme", {{"pactmodule.yml", kSurfaced.c_str()},
                         {"include/acme.h", "int acme(void);\n"},
                         {"include/detail/inner.h", "\n"},
                         {"src/acme.c", "int acme(void) { return 1; }\n"}});
  const std::string lock = read("pactmodule.lock");
  Result r = run({"show", "acme", "--surface"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "acme\nParsing helpers\nacme.h\ndetail/inner.h\n");
  EXPECT_EQ(r.err, "module shown\n");
  EXPECT_EQ(read(".modpact/cache/acme/surface/acme.h"), "int acme(void);\n");
  EXPECT_FALSE(Exists(app_ + "/.modpact/cache/acme/surface/src"));
  // The one change to the lock is the entry's surface line.
  const std::string now = read("pactmodule.lock");
  const auto at = now.find("        surface: tree:");
  ASSERT_NE(at, std::string::npos) << now;
  EXPECT_EQ(now.substr(0, at) + now.substr(now.find('\n', at) + 1), lock);
}

TEST_F(ShowCommand, Refusals) {
  addDependency("acme", {{"pactmodule.yml", kAcme.c_str()}});
  const std::string manifest = read("pactmodule.yml");
  expectRefusals({
      {"an unknown option", nullptr, {"show", "--surfaces"}, 2, "show: unknown option --surfaces\n"},
      {"an id the module does not declare", nullptr, {"show", "nope"}, 2, "show: unknown dependency nope\n"},
      {"an invalid own manifest", [&] { WriteFile(app_ + "/pactmodule.yml", "schema: 2\nmodule:\n  id: app\n"); },
       {"show"}, 2, "show: schema 2 is newer than this tool supports (1); upgrade modpact\n"},
  });

  // With the surface the manifest is printed before the refusal.
  struct Case {
    std::string name;
    std::string cached;  // the dependency's cached manifest
    std::string own;     // the module's manifest
    std::vector<std::string> words;
    std::string out, err;
  };
  const Case cases[] = {
      {"the own module", kAcme, manifest, {"show", "--surface"}, "app\n\n", "show: no dependency surface declared\n"},
      {"a dependency without a surface", kAcme, manifest, {"show", "acme", "--surface"}, "acme\nParsing helpers\n",
       "show: no dependency surface declared\n"},
      {"a cached dependency the manifest no longer has", kSurfaced, kConsumer, {"show", "acme", "--surface"},
       "acme\nParsing helpers\n", "show: dependency is not locked\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(app_ + "/.modpact/cache/acme/pactmodule.yml", c.cached);
    WriteFile(app_ + "/pactmodule.yml", c.own);
    const auto before = files();
    Result r = run(c.words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files(), before);
  }
}

}  // namespace
}  // namespace modpact::e2e
