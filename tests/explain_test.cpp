// modpact explain as a user and an assistant run it: one section of the
// built-in field reference, as Markdown or as JSON, found with or without
// the list marks, and the refusals with their messages and exit codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

TEST(Explain, SectionAsMarkdown) {
  Sandbox sb;
  Result r = sb.Run({"explain", "module"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("## `module`\n\n- Type: object, required\n")) << r.out;
  EXPECT_NE(r.out.find("\nBehavior and consequence:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("## `module."), std::string::npos);  // not one of the module.* sections
  EXPECT_TRUE(r.out.ends_with(".\n") && !r.out.ends_with("\n\n"));

  // The last field section runs to the end of the reference.
  r = sb.Run({"explain", "dependencies.vendor.recursive"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("## `dependencies[].vendor.recursive`\n"));
  EXPECT_NE(r.out.find("\n## Extension fields\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nAuthoring guide for owners: "), std::string::npos);
}

TEST(Explain, SectionAsJSON) {
  Sandbox sb;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"explain", "agents.contacts.kind", "--json"},
        std::vector<std::string>{"explain", "-json", "agents[].contacts.kind"},
        std::vector<std::string>{"explain", "--json=true", "-yes", "agents[].contacts[].kind"}}) {
    Result r = sb.Run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\n  \"path\": \"agents[].contacts[].kind\",\n  \"markdown\": \"## `agents[].contacts[].kind`\\n\\n- Type: string, required\\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\"\n}\n")) << r.out;
    // The table of kinds rides along, its quotes escaped.
    EXPECT_NE(r.out.find("| \\\"mattermost\\\", \\\"slack\\\", \\\"discord\\\", \\\"telegram\\\", \\\"teams\\\" |"),
              std::string::npos);
  }
}

TEST(Explain, FieldsThatTheManifestChecks) {
  // The consent lists of settings.contact have sections of their own.
  Sandbox sb;
  for (const std::string path : {"settings.contact.allow-http", "settings.contact.allow-exec"}) {
    Result r = sb.Run({"explain", path});
    EXPECT_EQ(r.code, 0) << path << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("## `" + path + "`\n")) << r.out;
  }
  Result r = sb.Run({"explain", "module.exports.ecosystem"});
  EXPECT_NE(r.out.find("| \"cmake\", \"maven\", \"nuget\", \"meson\" |"), std::string::npos);
  EXPECT_EQ(r.out.find("gradle\""), std::string::npos);
  EXPECT_EQ(r.out.find("msbuild\""), std::string::npos);
}

TEST(Explain, Refusals) {
  const std::string one = "explain: exactly one manifest field path is required\n";
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"explain"}, one},
      {{"explain", "--json"}, one},
      {{"explain", "module", "agents"}, one},
      {{"explain", "--deep", "module"},
       "flag provided but not defined: -deep\nUsage of explain:\n  -json\n    \tJSON output\n  -yes\n    \taccept "
       "inputs (no-op)\n" +
           one},
      {{"explain", "module.nonexistent"}, "explain: unknown manifest field module.nonexistent\n"},
      {{"explain", "--json", "Module"}, "explain: unknown manifest field Module\n"},
      // A single-dash option after the path is a second path.
      {{"explain", "module", "-json"}, one},
  };
  Sandbox sb;
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    const std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.code, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

}  // namespace
}  // namespace modpact::e2e
