// modpact status as a user runs it: a consumer whose dependency is a real
// repository behind a file URL, reported up to date and then behind, as a
// table and as JSON rows, with the verdict on standard error.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/testing/git.h"
#include "internal/testing/smtp.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::WriteFile;

// The lock is written by hand to match the cache exactly: the commit the repository returned, and
// the digest of the same manifest bytes the cache holds. That makes the first run clean. A commit
// made after the lock then makes the same dependency behind.
TEST(Status, ReportsARealDependency) {
  Sandbox sb;
  testkit::IsolatedGit git(sb.Dir() + "/git-home");
  testkit::GitRepo lib(sb.Dir() + "/src/lib", sb.Dir() + "/remotes/lib.git");
  const std::string manifest = "schema: 1\nmodule:\n  id: lib\n";
  // The lock pins this hash. Its first 7 characters come back in the JSON origin as "lib@<7
  // chars>".
  const std::string commit = lib.CommitFiles({{"pactmodule.yml", manifest.c_str()}}, "lib");
  // The cache holds the committed manifest byte for byte. This keeps the MANIFEST column at clean:
  // the digest below is taken from this copy.
  WriteFile(sb.Dir() + "/.modpact/cache/lib/pactmodule.yml", manifest);
  // sha256sum prints the 64 hex characters of the digest, then the file name. Keeping the first 64
  // characters gives the value after "sha256:" in the lock.
  const std::string digest =
      testkit::RunTool(sb.Dir(), "sha256sum", {".modpact/cache/lib/pactmodule.yml"}).substr(0, 64);
  WriteFile(sb.Dir() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\ndependencies:\n  - {id: lib, git: \"" +
                                              lib.URL() + "\", ref: main}\n");
  // Lock entries are indented four spaces under dependencies and their fields eight. The commit
  // and the manifest digest tie the entry to the repository and to the cache.
  WriteFile(sb.Dir() + "/pactmodule.lock", "schema: 1\ndependencies:\n    lib:\n        git: " + lib.URL() +
                                               "\n        ref: main\n        path: .\n        commit: " + commit +
                                               "\n        manifest: sha256:" + digest + "\n");

  // Up to date: exit 0, a one-line verdict on standard error, and the table plus the module's own
  // summary line on standard output.
  Result clean = sb.Run({"status"});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "1 dependency: clean\n");
  EXPECT_EQ(clean.out,
            "MODULE  SOURCE     REF          UPSTREAM    MANIFEST  WIRING  AGENTS  SYNC\n"
            "lib     canonical  branch main  up to date  clean     none    none    none\n"
            "app: manifest valid · agents none · roster none\n");

  // Upstream moves past the locked commit while the lock stays put. The row turns "behind" with
  // the first 12 characters of the new commit, and status exits 1.
  const std::string later = lib.CommitFiles({{"NEWS", "more\n"}}, "later");
  Result json = sb.Run({"status", "--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, "1 dependency: 1 unhealthy or drifted\n");
  // The JSON row has fields the table does not show (vendor, trust), and it lists /source and
  // /details as untrusted fields.
  EXPECT_EQ(json.out, "[\n  {\n    \"id\": \"lib\",\n    \"source\": \"canonical\",\n    \"ref\": \"branch main\",\n"
                      "    \"upstream\": \"behind " + later.substr(0, 12) + "\",\n    \"manifest\": \"clean\",\n"
                      "    \"wiring\": \"none\",\n    \"vendor\": \"none\",\n    \"agents\": \"none\",\n"
                      "    \"sync\": \"none\",\n    \"trust\": {\n      \"cardKeys\": null,\n      \"require\": {\n"
                      "        \"cardOrigin\": false,\n        \"cards\": \"any\",\n        \"commits\": \"any\"\n"
                      "      },\n      \"verified\": \"\"\n    },\n    \"origin\": \"lib@" + commit.substr(0, 7) +
                      "\",\n    \"untrustedFields\": [\n      \"/source\",\n      \"/details\"\n    ]\n  }\n]\n");

  // An unknown option is a usage error: exit 2, and nothing on standard output.
  Result unknown = sb.Run({"status", "-x"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "status: unknown option -x\n");
  EXPECT_EQ(unknown.out, "");
}

// A remote that accepts connections and never answers holds every row's
// look-up until the command's deadline: the rows say they were not checked,
// in manifest order, and the command fails with the deadline's message
// instead of calling the remotes unreachable.
TEST(Status, RowsCutShortByTheDeadlineSayNotChecked) {
  Sandbox sb;
  const testkit::LoopbackListener silent = testkit::ListenOnLoopback();
  ASSERT_GE(silent.fd, 0);
  std::string manifest = "schema: 1\nmodule:\n  id: app\ndependencies:\n";
  std::string lock = "schema: 1\ndependencies:\n";
  const std::string commit(40, 'a');
  // Twelve dependencies all point at the one silent port, each under its own repository path.
  // Every look-up hangs until the 2s deadline.
  constexpr int kRows = 12;
  for (int i = 0; i < kRows; ++i) {
    const std::string id = "d" + std::to_string(i);
    const std::string url = "git://127.0.0.1:" + std::to_string(silent.port) + "/" + id + ".git";
    manifest += "  - {id: " + id + ", git: \"" + url + "\", ref: main}\n";
    lock += "    " + id + ":\n        git: " + url + "\n        ref: main\n        path: .\n        commit: " + commit +
            "\n        manifest: sha256:" + std::string(64, '0') + "\n";
  }
  WriteFile(sb.Dir() + "/pactmodule.yml", manifest);
  WriteFile(sb.Dir() + "/pactmodule.lock", lock);

  // --timeout comes before the command word. -v adds the "  - " detail lines that the loop below
  // counts.
  Result r = sb.Run({"--timeout", "2s", "status", "-v"});
  close(silent.fd);
  EXPECT_EQ(r.code, 1);
  // The verdict counts all 12 rows as unhealthy or drifted. The deadline's message follows it as a
  // second line.
  EXPECT_EQ(r.err, "12 dependencies: 12 unhealthy or drifted\nstatus: timed out after 2s (raise it with --timeout)\n");
  EXPECT_EQ(r.out.find("unreachable"), std::string::npos) << r.out;
  // The rows in manifest order, each with its detail lines under it.
  std::vector<std::string> rows;
  int notChecked = 0;
  // Starts after the first line feed, which skips the table header.
  for (size_t at = r.out.find('\n') + 1; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    if (line == "  - not checked: timed out after 2s (raise it with --timeout)") ++notChecked;
    // Row lines begin with their id, d0 to d11. Detail lines begin "  - ", and the module summary
    // line begins "app", so neither is taken as a row.
    if (!line.starts_with("  - ") && line.starts_with("d")) rows.push_back(line);
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows)) << r.out;
  for (int i = 0; i < kRows; ++i) {
    // The trailing space stops "d1" from matching the rows "d10" and "d11", so the check pins
    // manifest order exactly.
    EXPECT_TRUE(rows[i].starts_with("d" + std::to_string(i) + " ")) << rows[i];
    EXPECT_NE(rows[i].find(" not checked "), std::string::npos) << rows[i];
  }
  // Exactly one not-checked detail line per row: 12 for 12 rows.
  EXPECT_EQ(notChecked, kRows) << r.out;
}

}  // namespace
}  // namespace modpact::e2e
