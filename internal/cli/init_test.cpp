// The steps of init: ids from folder names, exports from package files,
// the scanner of TOML sections and the ".gitignore" line.
#include "internal/cli/init.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "internal/manifest/load.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

// Upper-case ASCII is not allowed either: "Upper" first becomes "-pper", and that leading dash is
// then dropped, leaving "pper".
TEST(SanitizeID, EveryOtherCodePointBecomesOneDash) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"my app!", "my-app-"},  // a trailing dash stays
      {"_tools", "tools"},
      {"._-a.b_c-", "a.b_c-"},
      {"a--b", "a--b"},          // runs are not joined
      {"Upper", "pper"},         // the caller lower-cases first
      {"\xc3\xa9t\xc3\xa9", "t-"},  // one dash per code point, not per byte
      {"\xe6\x97\xa5\xe6\x9c\xac", ""},
      {"a\xff" "b", "a-b"},      // an invalid byte is one code point
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeID(c.in), c.out) << c.in;
}

// In the comment case, "#" is not special: the value keeps it, and only the quotes at the very
// ends are stripped, leaving the inner quote after web. In the CRLF case, TrimSpace removes the
// carriage returns. In the "[tool]" case, a name in another table is ignored and the first
// matching line inside [project] wins.
TEST(TomlNamedSectionValue, ScansLinesOfExactlyThatSection) {
  struct Case {
    std::string text, out;
  } cases[] = {
      {"[project]\nname = \"web\"\n", "web"},
      {"  [project]  \n  name='web'  \n", "web"},
      {"[project]\nname = \"web\" # the name\n", "web\" # the name"},
      {"[tool]\nname = \"a\"\n[project]\nversion = \"1\"\nname = \"b\"\n", "b"},
      {"[project]\n[project.urls]\nname = \"x\"\n", ""},
      {"[ project ]\nname = \"x\"\n", ""},
      {"[[project]]\nname = \"x\"\n", ""},
      {"name = \"top\"\n[project]\n", ""},
      {"[project]\nnames = \"x\"\n name = a = b \n", "a = b"},
      {"[project]\r\nname = \"crlf\"\r\n", "crlf"},
      {"[project]\nname = \"\"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tomlNamedSectionValue(c.text, "project", "name"), c.out) << c.text;
}

// All six files are present at once, and the order of the result follows the table, not the order
// in which they were written.
TEST(DetectExports, OneExportPerPackageFileInTableOrder) {
  testkit::TempDir dir;
  // The name is quoted and followed by a comment, yet the pattern takes only the identifier.
  dir.Write("pubspec.yaml", "description: x\nname: 'my_pkg' # pub name\n");
  dir.Write("Package.swift", "// swift-tools-version:5.9\nlet package = Package (\n    name: \"Kit\",\n)\n");
  // The name under [workspace] is ignored; only the one under [package] counts.
  dir.Write("Cargo.toml", "[workspace]\nname = \"no\"\n[package]\nname = \"crate-a\"\n");
  dir.Write("go.mod", "// comment\nmodule example.com/m\n\ngo 1.22\n");
  dir.Write("pyproject.toml", "[project]\nname = 'py-pkg'\n");
  dir.Write("package.json", R"({"name": "web", "version": "1.0.0"})");
  auto found = detectExports(dir.path());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : found) got.emplace_back(e.Ecosystem, e.Name);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"npm", "web"},
                                                                  {"pypi", "py-pkg"},
                                                                  {"golang", "example.com/m"},
                                                                  {"cargo", "crate-a"},
                                                                  {"swift", "Kit"},
                                                                  {"pub", "my_pkg"}}));
}

// Each case is a lone file in its own folder whose detector must give an empty name, so no export
// is proposed. The cases cover a non-string name, an empty name, a non-object document, extra
// go.mod fields, a word merely ending in "name", a leading digit and an indented line. An empty
// folder must yield no export either.
TEST(DetectExports, FilesThatNameNothingArePassedOver) {
  struct Case {
    std::string file, text;
  } cases[] = {
      {"package.json", "{not json"},
      {"package.json", R"({"name": 3})"},
      {"package.json", R"({"name": ""})"},
      {"package.json", R"(["name"])"},
      {"go.mod", "module example.com/m // trailing comment\n"},
      {"go.mod", "module\n"},
      {"Package.swift", "let x = Package(path: \"a\")\n"},
      {"Package.swift", "Package(\n  rename: \"x\"\n)\n"},  // name must start a word
      {"pubspec.yaml", "name: 9lives\n"},
      {"pubspec.yaml", "  name: indented\n"},
      {"Cargo.toml", "[dependencies]\nname = \"x\"\n"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    dir.Write(c.file, c.text);
    EXPECT_TRUE(detectExports(dir.path()).empty()) << c.file << ": " << c.text;
  }
  testkit::TempDir empty;
  EXPECT_TRUE(detectExports(empty.path()).empty());
}

// The fifth case shows that an indented line counts once trimmed. The last shows that ".modpact"
// and "/.modpact/" are not the exact line, so the entry is still added.
TEST(EnsureIgnored, AddsTheLineUnlessItIsThere) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, ".modpact/\n"},
      {"", ".modpact/\n"},
      {"node_modules/", "node_modules/\n.modpact/\n"},
      {"node_modules/\n", "node_modules/\n.modpact/\n"},
      {"a\n  .modpact/  \nb", "a\n  .modpact/  \nb"},
      {".modpact\n/.modpact/\n", ".modpact\n/.modpact/\n.modpact/\n"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    if (c.before) dir.Write(".gitignore", *c.before);
    ASSERT_TRUE(ensureIgnored(dir.path()).has_value());
    EXPECT_EQ(testkit::ReadFile(dir / ".gitignore"), c.after) << c.before.value_or("(none)");
  }
  // A ".gitignore" that cannot be read is an error, not an empty file.
  testkit::TempDir dir;
  // A directory in place of the file makes the read fail with an error other than not-existing,
  // which ensureIgnored returns unchanged.
  std::filesystem::create_directory(dir / ".gitignore");
  auto st = ensureIgnored(dir.path());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "read " + (dir / ".gitignore") + ": is a directory");
}

// The kind "other" must give the app example. Every kind must parse as a manifest with the given
// id and one agent.
TEST(ExampleManifest, BothExamplesAreValidManifestsOfTheGivenID) {
  for (std::string_view kind : {"lib", "app", "other"}) {
    std::string text = exampleManifest(kind, "demo");
    EXPECT_TRUE(text.starts_with("# yaml-language-server: $schema=https://")) << kind;
    auto m = manifest::Parse(text);
    ASSERT_TRUE(m.has_value()) << kind << ": " << m.error().Text();
    EXPECT_EQ(m->Module.ID, "demo");
    EXPECT_EQ(m->Agents.size(), 1u);
  }
  EXPECT_EQ(exampleManifest("other", "x"), exampleManifest("app", "x"));
  EXPECT_NE(exampleManifest("lib", "x"), exampleManifest("app", "x"));
}

// The id goes into the example as a scalar that reads back as that very
// text: ids that YAML would read as null, a boolean or a number stay ids,
// and a comment or a line break in it can neither cut it short nor add keys.
TEST(ExampleManifest, TheIDReadsBackAsWritten) {
  // Each id must come back from Parse as the very same text, whatever YAML would make of it
  // unquoted.
  for (std::string_view id : {"demo", "null", "true", "no", "123", "1e3", "1_000"}) {
    std::string text = exampleManifest("lib", id);
    auto m = manifest::Parse(text);
    ASSERT_TRUE(m.has_value()) << id << ": " << m.error().Text();
    EXPECT_EQ(m->Module.ID, id);
  }
  // "demo" needs no quotes, so it appears plain on the id line, indented under module.
  EXPECT_NE(exampleManifest("lib", "demo").find("\n  id: demo\n"), std::string::npos);
  // These ids keep their text but break the id rules, so Parse fails on module.id. No mention of
  // settings in the error shows that the line break did not add a key.
  for (std::string_view id : {"demo # x", "demo\nsettings: {vendor-dir: x}", "a: b", "\"q\"", ""}) {
    auto m = manifest::Parse(exampleManifest("app", id));
    ASSERT_FALSE(m.has_value()) << id;
    EXPECT_TRUE(m.error().Text().starts_with("module.id: ")) << id << ": " << m.error().Text();
    EXPECT_EQ(m.error().Text().find("settings"), std::string::npos) << m.error().Text();
  }
}

}  // namespace
}  // namespace modpact::cli
