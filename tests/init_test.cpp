// modpact init as a user runs it: a minimal manifest from the options and
// the package files, the commented examples, the id taken from the folder
// name, the ".gitignore" line, and the refusals that write nothing.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// A run in a folder of the sandbox.
RunOptions in(const std::string& dir) {
  // Only the folder changes; every other option keeps its default, so standard input is /dev/null
  // and the program is the built modpact.
  RunOptions o;
  o.dir = dir;
  return o;
}

TEST(Init, MinimalManifestFromOptions) {
  Sandbox sb;
  // Both flag spellings are taken: "-description=The app" as one word and "--surface api" as two;
  // --yes changes nothing, as the usage text in Refusals says.
  Result r = sb.Run({"init", "--id", "consumer-app", "--yes", "-description=The app", "--surface", "api",
                     "--export", "npm=@acme/app", "--export", "maven=com.acme:app=1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "initialized module consumer-app\n");
  // An export splits at its first "=", so "maven=com.acme:app=1" gives ecosystem maven and name
  // com.acme:app=1; "@acme/app" is quoted because a plain YAML scalar cannot begin with "@".
  EXPECT_EQ(ReadFile(sb.Dir() + "/pactmodule.yml"),
            "schema: 1\n"
            "module:\n"
            "  id: consumer-app\n"
            "  description: The app\n"
            "  surface: api\n"
            "  exports:\n"
            "    - ecosystem: npm\n"
            "      name: '@acme/app'\n"
            "    - ecosystem: maven\n"
            "      name: com.acme:app=1\n");
  EXPECT_EQ(ReadFile(sb.Dir() + "/.gitignore"), ".modpact/\n");
  // validate reads back what init wrote and accepts it.
  EXPECT_EQ(sb.Run({"validate"}).code, 0);
}

TEST(Init, ExportsFoundInPackageFilesUnlessGiven) {
  Sandbox sb;
  fs::create_directory(sb.Dir() + "/web");
  WriteFile(sb.Dir() + "/web/package.json", "{\"name\": \"web\", \"private\": true}\n");
  WriteFile(sb.Dir() + "/web/go.mod", "module example.com/web\n\ngo 1.22\n");
  // This .gitignore has no final newline, so init must end its last line before adding
  // ".modpact/".
  WriteFile(sb.Dir() + "/web/.gitignore", "node_modules/");
  // No --id is given, so the id comes from the folder name "web".
  Result r = sb.Run({"init"}, in("web"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "initialized module web\n");
  // The npm name comes from package.json's "name" and the golang name from go.mod's module line.
  EXPECT_EQ(ReadFile(sb.Dir() + "/web/pactmodule.yml"),
            "schema: 1\n"
            "module:\n"
            "  id: web\n"
            "  exports:\n"
            "    - ecosystem: npm\n"
            "      name: web\n"
            "    - ecosystem: golang\n"
            "      name: example.com/web\n");
  // Lines already in .gitignore are kept.
  EXPECT_EQ(ReadFile(sb.Dir() + "/web/.gitignore"), "node_modules/\n.modpact/\n");

  // Without this removal the second init would stop with "manifest already exists".
  fs::remove(sb.Dir() + "/web/pactmodule.yml");
  // An export given on the command line replaces the ones found in package.json and go.mod.
  r = sb.Run({"init", "--export", "cargo=web-core"}, in("web"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(sb.Dir() + "/web/pactmodule.yml"),
            "schema: 1\nmodule:\n  id: web\n  exports:\n    - ecosystem: cargo\n      name: web-core\n");
  // ".modpact/" is already present, so it is not added a second time.
  EXPECT_EQ(ReadFile(sb.Dir() + "/web/.gitignore"), "node_modules/\n.modpact/\n");
}

// Characters outside the id's alphabet become "-", so "My App!" gives "my-app-"; the leading "_"
// of "_Tools" does not survive, because an id must start with a letter or digit.
TEST(Init, IDFromTheFolderName) {
  struct Case {
    std::string folder, id;
  } cases[] = {
      {"My App!", "my-app-"},
      {"_Tools", "tools"},
      {"\xc4\xb0nfo", "info"},        // the dotted capital I lower-cases to i
      {"\xe2\x84\xaa" "elvin", "kelvin"},  // and the Kelvin sign to k
      {"Caf\xc3\xa9", "caf-"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh sandbox, so no manifest from an earlier case is found.
    Sandbox sb;
    fs::create_directory(sb.Dir() + "/" + c.folder);
    Result r = sb.Run({"init"}, in(c.folder));
    EXPECT_EQ(r.code, 0) << c.folder << ": " << r.err;
    EXPECT_EQ(r.err, "initialized module " + c.id + "\n");
    EXPECT_EQ(ReadFile(sb.Dir() + "/" + c.folder + "/pactmodule.yml"), "schema: 1\nmodule:\n  id: " + c.id + "\n");
  }

  // Nothing of the name is left: the id is empty and the manifest invalid.
  Sandbox sb;
  const std::string folder = "\xe6\x97\xa5\xe6\x9c\xac";
  fs::create_directory(sb.Dir() + "/" + folder);
  Result r = sb.Run({"init"}, in(folder));
  // Neither file exists, so the id is checked before .gitignore is written, even though .gitignore
  // is written before the manifest.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "manifest: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n");
  EXPECT_FALSE(Exists(sb.Dir() + "/" + folder + "/pactmodule.yml"));
  EXPECT_FALSE(Exists(sb.Dir() + "/" + folder + "/.gitignore"));
}

TEST(Init, Examples) {
  Sandbox sb;
  Result r = sb.Run({"init", "--example", "lib", "--id", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "initialized lib example module demo\n");
  const std::string lib = ReadFile(sb.Dir() + "/pactmodule.yml");
  // The lib example opens with a schema comment line for the YAML language server, so "schema: 1"
  // follows a newline.
  EXPECT_TRUE(lib.starts_with("# yaml-language-server: $schema=https://")) << lib;
  EXPECT_NE(lib.find("\nschema: 1\n"), std::string::npos);
  EXPECT_NE(lib.find("\nmodule:\n  id: demo\n  name: Example library\n"), std::string::npos);
  EXPECT_NE(lib.find("name: \"@acme/example-lib\""), std::string::npos);
  EXPECT_EQ(ReadFile(sb.Dir() + "/.gitignore"), ".modpact/\n");
  // agent list prints the example's single agent, tab-separated: its name, its role owner, the
  // path pattern "**" and its count of contacts.
  Result list = sb.Run({"agent", "list"});
  EXPECT_EQ(list.out, "acme-lib-owner\towner\t**\t1 contact(s)\n");
  // The example is already in the formatter's layout, so fmt --check passes.
  EXPECT_EQ(sb.Run({"fmt", "--check"}).code, 0);

  Sandbox app;
  fs::create_directory(app.Dir() + "/Consumer");
  // "Consumer" lower-cases to the id "consumer", as the message on the next lines shows.
  r = app.Run({"init", "-example=app"}, in("Consumer"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "initialized app example module consumer\n");
  const std::string text = ReadFile(app.Dir() + "/Consumer/pactmodule.yml");
  EXPECT_NE(text.find("\nmodule:\n  id: consumer\n  name: Example consumer application\n"), std::string::npos);
  // Unlike the lib example, the app example declares no exports, surface or card.
  EXPECT_EQ(text.find("\n  exports:"), std::string::npos);
  EXPECT_EQ(text.find("\n  surface:"), std::string::npos);
  EXPECT_EQ(text.find("\n    card:"), std::string::npos);
  list = app.Run({"agent", "list"}, in("Consumer"));
  EXPECT_EQ(list.out, "acme-app-owner\towner\t**\t1 contact(s)\n");

  // An id that YAML would read as null stays the id.
  Sandbox null;
  r = null.Run({"init", "--example", "lib", "--id", "null"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "initialized lib example module null\n");
  // Quoting keeps "null" a string, so the manifest still has an id and validate accepts it.
  EXPECT_NE(ReadFile(null.Dir() + "/pactmodule.yml").find("\n  id: \"null\"\n"), std::string::npos);
  EXPECT_EQ(null.Run({"validate"}).code, 0);
}

TEST(Init, Refusals) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code;
  } cases[] = {
      {{"init", "--example", "docs"}, "init: --example must be lib or app\n", 2},
      {{"init", "--example", "app", "--surface", "api"},
       "init: --example cannot be combined with --description, --surface, or --export\n", 2},
      {{"init", "--export", "npm=x", "--example", "lib"},
       "init: --example cannot be combined with --description, --surface, or --export\n", 2},
      {{"init", "--example", "lib", "--id", "Demo"},
       "init: embedded example is invalid: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n", 1},
      // What follows a "#" in the id is part of the id, not a comment.
      {{"init", "--example", "app", "--id", "demo # x"},
       "init: embedded example is invalid: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n", 1},
      {{"init", "--export", "npm"}, "invalid --export \"npm\"\n", 2},
      {{"init", "--export", "npm=x", "--export", "=x"}, "invalid --export \"=x\"\n", 2},
      {{"init", "--export", "npm="}, "invalid --export \"npm=\"\n", 2},
      {{"init", "--id", "app", "--surface", "../up"}, "manifest: module.surface: must be a relative path without ..\n",
       1},
      {{"init", "--id"},
       "flag needs an argument: -id\n"
       "Usage of init:\n"
       "  -description string\n    \tdescription\n"
       "  -example string\n    \tcomplete commented example: lib or app\n"
       "  -export value\n    \tecosystem=name\n"
       "  -id string\n    \tmodule id\n"
       "  -surface string\n    \tsurface directory\n"
       "  -yes\n    \taccept defaults (no-op)\n",
       2},
  };
  // Each case runs in a fresh sandbox; usage errors exit with 2 and invalid manifests with 1, and
  // neither kind writes pactmodule.yml or .gitignore.
  for (const auto& c : cases) {
    Sandbox sb;
    Result r = sb.Run(c.words);
    // This gives the words in readable form, so a failure names the case it belongs to.
    const std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_FALSE(Exists(sb.Dir() + "/pactmodule.yml")) << what;
    EXPECT_FALSE(Exists(sb.Dir() + "/.gitignore")) << what;
  }
}

TEST(Init, ExistingManifestIsKept) {
  // A manifest counts as existing even when it is empty.
  for (const std::string& existing : {std::string("schema: 1\nmodule:\n  id: old\n"), std::string()}) {
    Sandbox sb;
    WriteFile(sb.Dir() + "/pactmodule.yml", existing);
    Result r = sb.Run({"init", "--id", "new"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "manifest already exists\n");
    EXPECT_EQ(ReadFile(sb.Dir() + "/pactmodule.yml"), existing);
    EXPECT_FALSE(Exists(sb.Dir() + "/.gitignore"));
  }
  // A link to nothing is there too.
  Sandbox sb;
  // A symbolic link that leads nowhere still counts as an existing manifest.
  fs::create_symlink("missing.yml", sb.Dir() + "/pactmodule.yml");
  EXPECT_EQ(sb.Run({"init", "--id", "new"}).code, 1);
  // init did not write through the link to create its target.
  EXPECT_FALSE(Exists(sb.Dir() + "/missing.yml"));
}

TEST(Init, PositionalWordsEndTheOptions) {
  Sandbox sb;
  fs::create_directory(sb.Dir() + "/tool");
  // The positional word "now" ends option parsing, so "--id other" is never read as an option and
  // the id comes from the folder "tool".
  Result r = sb.Run({"init", "now", "--id", "other"}, in("tool"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "initialized module tool\n");
}

// The .gitignore line is written before the manifest, so a .gitignore that
// cannot be written stops init before anything is written, and a rerun
// after the cause is gone does the whole job.
TEST(Init, GitignoreThatCannotBeWrittenWritesNoManifest) {
  Sandbox sb;
  // With a folder named .gitignore, reading .gitignore fails before any write.
  fs::create_directory(sb.Dir() + "/.gitignore");
  Result r = sb.Run({"init", "--id", "app"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "init: read .gitignore: is a directory\n");
  EXPECT_FALSE(Exists(sb.Dir() + "/pactmodule.yml"));
  fs::remove(sb.Dir() + "/.gitignore");
  // Once the folder is gone, a rerun writes both files as if the first run had never happened.
  EXPECT_EQ(sb.Run({"init", "--id", "app"}).code, 0);
  EXPECT_EQ(ReadFile(sb.Dir() + "/pactmodule.yml"), "schema: 1\nmodule:\n  id: app\n");
  EXPECT_EQ(ReadFile(sb.Dir() + "/.gitignore"), ".modpact/\n");
}

}  // namespace
}  // namespace modpact::e2e
