#include "adapters/msbuild/edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modpact::adapters::msbuild::detail {
namespace {

const std::string kLine = std::string("  ") + std::string(kImport);

TEST(MSBuildEdit, HasImport) {
  struct Case {
    std::string text;
    bool has;
  };
  const std::vector<Case> cases{
      {"<Project>\n" + kLine + "\n</Project>\n", true},
      {"<Project>\r\n\t" + std::string(kImport) + "  \r\n</Project>\r\n", true},
      {std::string(kImport), true},
      {"<Project>" + std::string(kImport) + "</Project>\n", false},  // not on a line of its own
      {"<Project>\n  <!-- " + std::string(kImport) + " -->\n</Project>\n", false},
      {"<Project>\n  <Import Project=\"deps/modpact.targets\" />\n</Project>\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasImport(c.text), c.has) << c.text;
}

TEST(MSBuildEdit, ClosingProject) {
  struct Case {
    std::string text;
    std::optional<size_t> at;
  };
  const std::vector<Case> cases{
      {"<Project>\n</Project>\n", 10},
      {"<Project>\n</Project>\n<!-- </Project> -->\n", 10},
      {"<Project>\n<![CDATA[</Project>]]>\n</Project>", 33},
      {"<Project><A/></Project></Project>", 23},  // the last one counts
      {"<Project>\n<!-- </Project>", std::nullopt},
      {"<Project>\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closingProject(c.text), c.at) << c.text;
}

// ensureImport puts the element on a line of its own before the closing
// tag, in the file's line ending, and removeImport gives back the bytes.
TEST(MSBuildEdit, EnsureAndRemoveImport) {
  struct Case {
    std::string label, before, after, back = "";  // back: what removeImport gives, when not before
  };
  const std::vector<Case> cases{
      {"closing tag on its own line", "<Project>\n  <A />\n</Project>\n", "<Project>\n  <A />\n" + kLine + "\n</Project>\n"},
      {"indented closing tag", "<Project>\n  <A />\n  </Project>", "<Project>\n  <A />\n" + kLine + "\n  </Project>"},
      {"CRLF", "<Project>\r\n</Project>\r\n", "<Project>\r\n" + kLine + "\r\n</Project>\r\n"},
      {"closing tag after content on its line", "<Project><A /></Project>\n",
       "<Project><A />\n" + kLine + "\n</Project>\n", "<Project><A />\n</Project>\n"},
      {"a comment after the closing tag", "<Project>\n</Project>\n<!-- </Project> -->\n",
       "<Project>\n" + kLine + "\n</Project>\n<!-- </Project> -->\n"},
  };
  for (const auto& c : cases) {
    auto wired = ensureImport(c.before);
    ASSERT_TRUE(wired) << c.label;
    EXPECT_EQ(*wired, c.after) << c.label;
    auto again = ensureImport(*wired);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *wired) << c.label;
    // A closing tag that shared its line with content keeps the line break
    // put before the element.
    EXPECT_EQ(removeImport(*wired), c.back.empty() ? c.before : c.back) << c.label;
  }
  EXPECT_EQ(removeImport("<Project>\n" + kLine + "\n</Project>\n"), "<Project>\n</Project>\n");
  auto none = ensureImport("<Project>\n<!-- </Project> -->\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "consumer MSBuild project has no closing </Project>");
}

}  // namespace
}  // namespace modpact::adapters::msbuild::detail
