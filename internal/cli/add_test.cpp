// The words of add: exact option words, values taken whatever they are, the
// checks after the walk in their order, and where a "#" separates a ref.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/add_detail.h"

namespace modpact::cli {
namespace {

using detail::parseAdd;

TEST(ParseAdd, OptionsAndTheirDefaults) {
  auto o = parseAdd({"https://example.com/acme.git"});
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->URL, "https://example.com/acme.git");
  EXPECT_EQ(o->Ref, "");
  EXPECT_EQ(o->Path, ".");
  EXPECT_EQ(o->Track, "locked");
  EXPECT_FALSE(o->Wire.has_value());
  EXPECT_FALSE(o->NoRefresh || o->InsecureSkipSigners);

  o = parseAdd({"--id", "--path", "u", "--path", "libs/x", "--track", "floating", "--vendor", "copy",
                "--vendor-path", "third/x", "--wire", "npm,,cargo", "--no-refresh", "--insecure-skip-signers"});
  ASSERT_TRUE(o) << o.error().Text();
  // "--id" takes the next word, whatever it is.
  EXPECT_EQ(o->ID, "--path");
  EXPECT_EQ(o->URL, "u");
  EXPECT_EQ(o->Path, "libs/x");
  EXPECT_EQ(o->Track, "floating");
  EXPECT_EQ(o->Vendor, "copy");
  EXPECT_EQ(o->VendorPath, "third/x");
  EXPECT_EQ(o->Wire, (std::vector<std::string>{"npm", "", "cargo"}));
  EXPECT_TRUE(o->NoRefresh && o->InsecureSkipSigners);

  // The last of --wire and --no-wire holds; an empty value is one empty name.
  struct WireCase {
    std::vector<std::string> words;
    std::optional<std::vector<std::string>> want;
  };
  for (const auto& c : {
           WireCase{{"u", "--wire", "npm", "--no-wire"}, std::vector<std::string>{}},
           WireCase{{"u", "--no-wire", "--wire", "npm"}, std::vector<std::string>{"npm"}},
           WireCase{{"u", "--wire", ""}, std::vector<std::string>{""}},
       }) {
    auto got = parseAdd(c.words);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Wire, c.want);
  }
}

TEST(ParseAdd, RefusalsInTheirOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  for (const auto& c : {
           Case{{}, "git URL is required"},
           Case{{"--no-wire"}, "git URL is required"},
           Case{{"a", "b"}, "only one git URL is allowed"},
           Case{{"-x"}, "unknown option -x"},
           Case{{"u", "--wire=npm"}, "unknown option --wire=npm"},
           Case{{"u", "--vendor"}, "--vendor needs a value"},
           Case{{"u", "--wire"}, "--wire needs a value"},
           // The checks after the walk, first failing first.
           Case{{"--track", "x", "--vendor", "y"}, "git URL is required"},
           Case{{"u", "--track", "x", "--vendor", "y"}, "--track must be locked or floating"},
           Case{{"u", "--vendor", "y", "--vendor-path", "p"}, "--vendor must be submodule or copy"},
           Case{{"u", "--vendor-path", "p"}, "--vendor-path requires --vendor"},
       }) {
    auto got = parseAdd(c.words);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

TEST(ParseAdd, HashSeparatesARefOnlyAfterTheScheme) {
  struct Case {
    std::string word, url, ref;
  };
  for (const auto& c : {
           Case{"https://h/r.git#rel-2", "https://h/r.git", "rel-2"},
           Case{"https://h/r.git#", "https://h/r.git", ""},
           Case{"https://h/a#b#c", "https://h/a#b", "c"},
           Case{"git@h:r.git#main", "git@h:r.git", "main"},
           // Within the scheme's "://" (or before the third character of an
           // address without one) a "#" is part of the URL.
           Case{"h#://x", "h#://x", ""},
           Case{"ab#c", "ab", "c"},
           Case{"a#b", "a#b", ""},
           Case{"#x", "#x", ""},
       }) {
    auto got = parseAdd({c.word});
    ASSERT_TRUE(got) << c.word;
    EXPECT_EQ(got->URL, c.url) << c.word;
    EXPECT_EQ(got->Ref, c.ref) << c.word;
  }
}

}  // namespace
}  // namespace modpact::cli
