// modpact status as a user runs it: a consumer whose dependency is a real
// repository behind a file URL, reported up to date and then behind, as a
// table and as JSON rows, with the verdict on standard error.
#include <string>

#include <gtest/gtest.h>

#include "internal/support/testutil/git.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testutil::WriteFile;

TEST(Status, ReportsARealDependency) {
  Sandbox sb;
  testutil::IsolatedGit git(sb.Dir() + "/git-home");
  testutil::GitRepo lib(sb.Dir() + "/src/lib", sb.Dir() + "/remotes/lib.git");
  const std::string manifest = "schema: 1\nmodule:\n  id: lib\n";
  const std::string commit = lib.CommitFiles({{"pactmodule.yml", manifest.c_str()}}, "lib");
  WriteFile(sb.Dir() + "/.modpact/cache/lib/pactmodule.yml", manifest);
  const std::string digest =
      testutil::RunTool(sb.Dir(), "sha256sum", {".modpact/cache/lib/pactmodule.yml"}).substr(0, 64);
  WriteFile(sb.Dir() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\ndependencies:\n  - {id: lib, git: \"" +
                                              lib.URL() + "\", ref: main}\n");
  WriteFile(sb.Dir() + "/pactmodule.lock", "schema: 1\ndependencies:\n    lib:\n        git: " + lib.URL() +
                                               "\n        ref: main\n        path: .\n        commit: " + commit +
                                               "\n        manifest: sha256:" + digest + "\n");

  Result clean = sb.Run({"status"});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "1 dependency: clean\n");
  EXPECT_EQ(clean.out,
            "MODULE  SOURCE     REF          UPSTREAM    MANIFEST  WIRING  AGENTS  SYNC\n"
            "lib     canonical  branch main  up to date  clean     none    none    none\n"
            "app: manifest valid · agents none · roster none\n");

  const std::string later = lib.CommitFiles({{"NEWS", "more\n"}}, "later");
  Result json = sb.Run({"status", "--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, "1 dependency: 1 unhealthy or drifted\n");
  EXPECT_EQ(json.out, "[\n  {\n    \"id\": \"lib\",\n    \"source\": \"canonical\",\n    \"ref\": \"branch main\",\n"
                      "    \"upstream\": \"behind " + later.substr(0, 12) + "\",\n    \"manifest\": \"clean\",\n"
                      "    \"wiring\": \"none\",\n    \"vendor\": \"none\",\n    \"agents\": \"none\",\n"
                      "    \"sync\": \"none\",\n    \"trust\": {\n      \"cardKeys\": null,\n      \"require\": {\n"
                      "        \"cardOrigin\": false,\n        \"cards\": \"any\",\n        \"commits\": \"any\"\n"
                      "      },\n      \"verified\": \"\"\n    },\n    \"origin\": \"lib@" + commit.substr(0, 7) +
                      "\",\n    \"untrustedFields\": [\n      \"/source\",\n      \"/details\"\n    ]\n  }\n]\n");

  Result unknown = sb.Run({"status", "-x"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "status: unknown option -x\n");
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace modpact::e2e
