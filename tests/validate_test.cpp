// The validate command as a user runs it in a repository: verdict lines,
// the summary and failure lines, JSON output, the schema report and the
// exit codes.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using Files = std::map<std::string, std::string>;

// Exact message for a module id that fails the id pattern, shared so that several cases below
// match the same text.
const std::string kIDRule = "module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$";
// The smallest manifest the cases accept: a schema and a module id, with no optional field, so the
// schema report for it reads "features: none".
const std::string kManifest = "schema: 1\nmodule:\n  id: app\n";
// Adds module.name and one dependency, which the schema report lists as three features:
// dependencies, dependencies[].id and module.name.
const std::string kRichManifest =
    "schema: 1\nmodule:\n  id: app\n  name: App\ndependencies:\n  - id: lib\n    git: https://example.com/lib.git\n";
// One lock entry with every field the lock rules require; the commit is 40 lowercase hex
// characters and the manifest hash 64, and verified is what the report names
// dependencies{}.verified.
const std::string kLock = "schema: 1\ndependencies:\n  lib:\n    git: https://example.com/lib.git\n"
                          "    ref: main\n    path: .\n    commit: " + std::string(40, 'a') +
                          "\n    manifest: sha256:" + std::string(64, 'b') + "\n    verified: signed\n";

// One run of validate in a fresh sandbox: files are written relative to its folder, then stdout,
// stderr and the exit code are compared exactly.
struct Case {
  std::string name;
  Files files;
  std::vector<std::string> words;  // after "validate"
  std::string out;
  std::string err;
  int code;
};

// Each case gets its own Sandbox, so files from one case never reach the next; name appears only
// in failure messages.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Sandbox sb;
    // A name with a slash such as "dir.yml/x" makes dir.yml a folder, which the folder case relies
    // on.
    for (const auto& [name, text] : c.files) testkit::WriteFile(sb.Dir() + "/" + name, text);
    std::vector<std::string> words = {"validate"};
    // Appending keeps the case's words in order, and named files are checked in that order.
    words.insert(words.end(), c.words.begin(), c.words.end());
    Result r = sb.Run(words);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
  }
}

TEST(Validate, DefaultFilesAndNamedFiles) {
  RunCases({
      {"manifest and lock", {{"pactmodule.yml", kRichManifest}, {"pactmodule.lock", kLock}}, {},
       "pactmodule.yml: valid\npactmodule.lock: valid\n", "2 file(s): valid\n", 0},
      {"manifest alone", {{"pactmodule.yml", kManifest}}, {}, "pactmodule.yml: valid\n",
       "1 file(s): valid\n", 0},
      {"lock alone", {{"pactmodule.lock", kLock}}, {}, "pactmodule.lock: valid\n", "1 file(s): valid\n", 0},
      {"neither file", {}, {}, "", "no manifest or lock found\n", 2},
      {"named files only, in order", {{"pactmodule.yml", "schema: 2\n"}, {"b.yml", kManifest}, {"a.lock", kLock}},
       {"a.lock", "b.yml"}, "a.lock: valid\nb.yml: valid\n", "2 file(s): valid\n", 0},
      {"missing named file", {{"pactmodule.yml", kManifest}}, {"missing.yml"}, "",
       "1 file(s): validation failed\nmissing.yml: open missing.yml: no such file or directory\n", 1},
      {".lock.yml is a manifest", {{"x.lock.yml", kManifest}}, {"x.lock.yml"}, "x.lock.yml: valid\n",
       "1 file(s): valid\n", 0},
      {"a lock not named .lock fails the manifest rules", {{"lock.yml", kLock}}, {"lock.yml"}, "",
       "1 file(s): validation failed\n"
       "lock.yml: yaml: line 3: dependencies: a sequence is required, found a mapping\n",
       1},
  });
}

// Every file is checked even after one fails: valid verdicts still reach stdout, the summary
// counts all files, and each failing file's reasons follow its name one per line. A newer schema
// raises the exit code from 1 to 2 even beside ordinary failures and a missing file.
TEST(Validate, FailuresAreReportedTogether) {
  RunCases({
      {"several invalid files",
       {{"a.yml", "schema: 1\nmodule: {id: Bad, colour: red}\n"},
        {"ok.yml", kManifest},
        {"b.lock", "schema: 1\ndependencies:\n  lib: {git: g}\n"}},
       {"a.yml", "ok.yml", "b.lock"}, "ok.yml: valid\n",
       "3 file(s): validation failed\n"
       "a.yml: " + kIDRule + "\nmodule.colour: unknown key\n"
       "b.lock: dependencies.lib.ref: required\ndependencies.lib.path: required\n"
       "dependencies.lib.commit: must be 40 lowercase hex characters\n"
       "dependencies.lib.manifest: invalid sha256 hash\n",
       1},
      {"a newer schema among ordinary failures exits 2",
       {{"old.yml", "schema: 1\nmodule: {id: Bad}\n"}, {"new.lock", "schema: 2\ndependencies: {}\n"}},
       {"old.yml", "new.lock", "gone.yml"}, "",
       "3 file(s): validation failed\n"
       "old.yml: " + kIDRule + "\n"
       "new.lock: schema 2 is newer than this tool supports (1); upgrade modpact\n"
       "gone.yml: open gone.yml: no such file or directory\n",
       2},
  });
}

// Anchored flow lists that each take the one before through an alias: far
// deeper once expanded than as written.
std::string AliasChain(const std::string& head, int anchors) {
  // Each line anchors 400 brackets around the alias of the line before, so 60 anchors expand to
  // about 24000 levels while no written line exceeds 400.
  std::string s = head;
  for (int k = 0; k < anchors; ++k) {
    s += "x-" + std::to_string(k) + ": &a" + std::to_string(k) + " " + std::string(400, '[');
    // The first anchor has no earlier one to name, so a plain scalar ends the chain.
    s += k == 0 ? std::string("leaf") : "*a" + std::to_string(k - 1);
    s += std::string(400, ']') + "\n";
  }
  return s;
}

// Files that another repository may hold: what reads wrong fails with its
// reason, and what only looks odd reads as it is.
TEST(Validate, HostileAndOddFiles) {
  // The tail shared by both messages for text after the root node ends; each case supplies the
  // "yaml: line N" that precedes it.
  const std::string after =
      ": content after the end of the document (check the indentation of this line; a further document starts "
      "with \"---\")\n";
  RunCases({
      {"a byte order mark before content", {{"pactmodule.yml", "\xEF\xBB\xBF" + kRichManifest}}, {},
       "pactmodule.yml: valid\n", "1 file(s): valid\n", 0},
      {"an indented first line hides what follows", {{"a.yml", "  schema: 1\n  module:\n    id: app\nfoo: 1\n"}},
       {"a.yml"}, "", "1 file(s): validation failed\na.yml: yaml: line 4" + after, 1},
      {"a root flow mapping with more lines", {{"a.lock", "{schema: 1, dependencies: {}}\nx: 1\n"}}, {"a.lock"},
       "", "1 file(s): validation failed\na.lock: yaml: line 2" + after, 1},
      {"aliases nesting past the bound",
       {{"a.yml", AliasChain(kManifest, 60)}, {"a.lock", AliasChain("schema: 1\ndependencies: {}\n", 60)}},
       {"a.yml", "a.lock"}, "",
       "2 file(s): validation failed\na.yml: yaml: line 4: exceeded max depth of 1000\n"
       "a.lock: yaml: line 3: exceeded max depth of 1000\n",
       1},
      {"a file over the size bound", {{"big.yml", kManifest + "x-pad: " + std::string(16 << 20, 'a') + "\n"}},
       {"big.yml"}, "", "1 file(s): validation failed\nbig.yml: read big.yml: file is larger than 16777216 bytes\n",
       1},
      {"a folder", {{"dir.yml/x", ""}}, {"dir.yml"}, "",
       "1 file(s): validation failed\ndir.yml: read dir.yml: is a directory\n", 1},
  });
  // A committed link to a device that never ends leads out of the repository.
  Sandbox sb;
  // ASSERT stops the test if the link cannot be made; the refusal comes from where the link leads,
  // so /dev/zero is never read and the run cannot hang.
  ASSERT_EQ(::symlink("/dev/zero", (sb.Dir() + "/pactmodule.yml").c_str()), 0);
  Result r = sb.Run({"validate"});
  EXPECT_EQ(r.err, "1 file(s): validation failed\npactmodule.yml: pactmodule.yml: a symbolic link leads outside the "
                   "repository, to /dev/zero\n");
  EXPECT_EQ(r.code, 1);
}

// Options are checked before any file: missing.yml alone would fail to open with exit 1, yet -v
// gives exit 2 and nothing else. A lone dash is an unknown option, and option names compare case
// by case.
TEST(Validate, Options) {
  RunCases({
      {"unknown option before any file is read", {}, {"missing.yml", "-v"}, "",
       "validate: unknown option -v\n", 2},
      {"a lone dash", {{"pactmodule.yml", kManifest}}, {"-"}, "", "validate: unknown option -\n", 2},
      {"options compare exactly", {{"pactmodule.yml", kManifest}}, {"--JSON"}, "",
       "validate: unknown option --JSON\n", 2},
  });
}

// --json replaces the verdict lines with an array on stdout, invalid files included, while the
// stderr summary and failure lines stay as in text form. The error field joins a file's reasons
// with an escaped newline; here both the schema message and the id rule are reported. The schema
// field appears only with --schema-report, and features only when there are any.
TEST(Validate, JSON) {
  RunCases({
      {"one invalid manifest", {{"bad.yml", "schema: 2\nmodule: {id: Bad}\n"}}, {"--json", "bad.yml"},
       "[\n"
       "  {\n"
       "    \"path\": \"bad.yml\",\n"
       "    \"valid\": false,\n"
       "    \"error\": \"schema 2 is newer than this tool supports (1); upgrade modpact\\n"
       "module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\"\n"
       "  }\n"
       "]\n",
       "1 file(s): validation failed\nbad.yml: schema 2 is newer than this tool supports (1); upgrade modpact\n" +
           kIDRule + "\n",
       2},
      {"valid files with the schema report", {{"pactmodule.yml", kManifest}, {"pactmodule.lock", kLock}},
       {"--schema-report", "--json"},
       "[\n"
       "  {\n"
       "    \"path\": \"pactmodule.yml\",\n"
       "    \"valid\": true,\n"
       "    \"schema\": 1\n"
       "  },\n"
       "  {\n"
       "    \"path\": \"pactmodule.lock\",\n"
       "    \"valid\": true,\n"
       "    \"schema\": 1,\n"
       "    \"features\": [\n"
       "      \"dependencies{}.verified\"\n"
       "    ]\n"
       "  }\n"
       "]\n",
       "2 file(s): valid\n", 0},
      {"valid file without the report", {{"pactmodule.yml", kManifest}}, {"--json"},
       "[\n  {\n    \"path\": \"pactmodule.yml\",\n    \"valid\": true\n  }\n]\n", "1 file(s): valid\n", 0},
  });
}

// The report indents a schema line and then one line per feature under each valid verdict. It
// works whether the option comes before or after the file names, and a failing file gets only its
// reasons.
TEST(Validate, SchemaReport) {
  RunCases({
      {"features of both files", {{"pactmodule.yml", kRichManifest}, {"pactmodule.lock", kLock}},
       {"--schema-report"},
       "pactmodule.yml: valid\n  schema: 1\n  feature: dependencies\n  feature: dependencies[].id\n"
       "  feature: module.name\n"
       "pactmodule.lock: valid\n  schema: 1\n  feature: dependencies{}.verified\n",
       "2 file(s): valid\n", 0},
      {"no optional field", {{"pactmodule.yml", kManifest}}, {"pactmodule.yml", "--schema-report"},
       "pactmodule.yml: valid\n  schema: 1\n  features: none\n", "1 file(s): valid\n", 0},
      {"invalid files get no report", {{"bad.yml", "schema: 1\nmodule: {id: Bad}\n"}},
       {"--schema-report", "bad.yml"}, "", "1 file(s): validation failed\nbad.yml: " + kIDRule + "\n", 1},
  });
}

}  // namespace
}  // namespace modpact::e2e
