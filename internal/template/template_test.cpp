/*
 * Table tests for Expand and Names against three fixed values, covering substitution, the
 * doubled-brace escapes, and brace text that opens no placeholder.
 */
#include "internal/template/template.h"

#include <gtest/gtest.h>

namespace modpact::tmpl {
namespace {

const std::map<std::string, std::string> kValues = {
    {"intent", "bug"}, {"module", "acme-lib"}, {"origin", "app@1234567"}};

TEST(Expand, Table) {
  struct Case {
    std::string text;
    std::string want;
  };
  // In "{{{intent}", the escape "{{" is consumed first and writes one brace, so the third brace
  // opens {intent}, giving "{" then "bug".
  const Case cases[] = {
      {"", ""},
      {"Hello {module}", "Hello acme-lib"},
      {"{intent}/{module}?x={intent}", "bug/acme-lib?x=bug"},
      {"{{intent}}", "{intent}"},
      {"{{{intent}", "{bug"},
      {"{intent}}", "bug}"},
      {"{{}}", "{}"},
      // Brace text that opens no placeholder is copied unchanged.
      {"{Intent}", "{Intent}"},
      {"{in-tent}", "{in-tent}"},
      {"{}", "{}"},
      {"{ intent }", "{ intent }"},
      {"{intent", "{intent"},
      {"x{", "x{"},
      {"}", "}"},
      {"{intent2}", "{intent2}"},
      // A "{" that opened nothing is written and scanning resumes after it.
      {"{{intent}", "{intent}"},
      {"{x{intent}", "{xbug"},
  };
  for (const auto& c : cases) {
    auto got = Expand(c.text, kValues);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// A substituted value is appended to the output as it is, so its braces are neither collapsed nor
// expanded a second time.
TEST(Expand, ValuesAreNotEscapedOrRescanned) {
  auto got = Expand("a {intent} b", {{"intent", "{module} }}"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "a {module} }} b");
}

// Expansion stops at the first unknown name, so the error names {message} even when {other}
// follows, and no partial text is returned.
TEST(Expand, MissingNameFailsWithoutText) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{message}", "unsupported placeholder {message}"},
      {"before {intent} {message} {other}", "unsupported placeholder {message}"},
      {"{{message}} {zzz}", "unsupported placeholder {zzz}"},
  };
  for (const auto& c : cases) {
    auto got = Expand(c.text, kValues);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want) << c.text;
  }
}

TEST(Names, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Names skips escaped braces as Expand does, and lists a repeated name once.
  const Case cases[] = {
      {"", {}},
      {"plain", {}},
      {"{intent}/{module}?x={intent}", {"intent", "module"}},
      {"{{intent}}", {}},
      {"{{{intent}", {"intent"}},
      {"{intent}}", {"intent"}},
      {"{Intent} {in-tent} {} { intent } {intent", {}},
      {"{message} {zzz}", {"message", "zzz"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace modpact::tmpl
