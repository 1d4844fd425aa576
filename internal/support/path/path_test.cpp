/*
 * Table tests for the lexical path functions, plus Abs, checked against getcwd, and EvalSymlinks,
 * checked against links built in a temporary folder. Each case pairs an input with the expected
 * text, and the streamed message names the failing input.
 */
#include "internal/support/path/path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/support/file.h"

namespace modpact::support::path {
namespace {

struct Pair {
  std::string_view in;
  std::string_view want;
};

TEST(Clean, ShortestLexicalEquivalent) {
  // Worked case: in "a/../b:/../../c", the first ".." cancels a, the second cancels "b:", and the
  // third has nothing to cancel, so it stays and the result is "../c". A rooted "/../abc" drops
  // the ".." at the root. Names like "..a" and ".../x" are ordinary elements.
  const Pair cases[] = {
      // Already clean.
      {"abc", "abc"}, {"abc/def", "abc/def"}, {".", "."}, {"..", ".."}, {"../..", "../.."},
      {"../../abc", "../../abc"}, {"/abc", "/abc"}, {"/", "/"},
      // Empty is the current folder.
      {"", "."},
      // Trailing and doubled slashes.
      {"abc/", "abc"}, {"./", "."}, {"../", ".."}, {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"}, {"//abc", "/abc"}, {"///abc", "/abc"}, {"//abc//", "/abc"},
      // "." elements.
      {"abc/./def", "abc/def"}, {"/./abc/def", "/abc/def"}, {"abc/.", "abc"},
      // ".." elements.
      {"abc/def/ghi/../jkl", "abc/def/jkl"}, {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"}, {"abc/def/../..", "."}, {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."}, {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"}, {"/../abc", "/abc"},
      {"a/../b:/../../c", "../c"}, {"abc/./../def", "def"}, {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"}, {"..a/b", "..a/b"}, {"a/..b", "a/..b"},
      {".../x", ".../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Join, DropsLeadingEmptyElementsAndCleans) {
  using V = std::vector<std::string_view>;
  struct Case {
    V in;
    std::string_view want;
  };
  // Only leading empty elements are skipped; later ones add a doubled slash that Clean removes. A
  // slash opening a later element does not restart the path, so {"a", "/b"} gives "a/b".
  const Case cases[] = {
      {V{}, ""}, {V{""}, ""}, {V{"", ""}, ""}, {V{"/"}, "/"}, {V{"a"}, "a"},
      {V{"a", "b"}, "a/b"}, {V{"a", ""}, "a"}, {V{"", "b"}, "b"}, {V{"/", "a"}, "/a"},
      {V{"/", "a/b"}, "/a/b"}, {V{"/", ""}, "/"}, {V{"/a", "b"}, "/a/b"}, {V{"a", "/b"}, "a/b"},
      {V{"//", "a"}, "/a"}, {V{"a/", "b"}, "a/b"}, {V{"a", "", "b"}, "a/b"},
      {V{"a", "..", "..", "b"}, "../b"}, {V{"", "", "/x"}, "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(c.in), c.want);

  // The variadic form takes any texts; a non-const vector still picks the list form.
  std::string dir = "deps";
  // The three texts join to "deps/x/../y", which cleans to "deps/y".
  EXPECT_EQ(Join(dir, "x", std::string_view("../y")), "deps/y");
  // With no arguments, only the variadic form matches, and it passes an empty list, giving "".
  EXPECT_EQ(Join(), "");
  V elems{"a", "b"};
  // A mutable vector is not convertible to string_view, so the constraint removes the template.
  EXPECT_EQ(Join(elems), "a/b");
}

TEST(Rel, LexicalPathFromBaseToTarget) {
  struct Case {
    std::string_view base, target, want;
  };
  // Both paths are cleaned first, so base "a/b/../c" becomes "a/c". Against target "a/b", the
  // shared "a" is skipped and one base element is left, giving "../b".
  const Case cases[] = {
      {"a/b", "a/b", "."}, {"a/b/.", "a/b", "."}, {"a/b", "a/b/.", "."}, {"./a/b", "a/b", "."},
      {"a/b", "./a/b", "."}, {"ab/cd", "ab/cde", "../cde"}, {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"}, {"a/b", "a/b/../c", "../c"}, {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"}, {"a/b", "c/d", "../../c/d"}, {"a/b/c/d", "a/b", "../.."},
      {"a/b/c/d/", "a/b/", "../.."}, {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."}, {"/ab/cd", "/ab/cde", "../cde"}, {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b/c", "/a/c/d", "../../c/d"}, {"/a/b", "/c/d", "../../c/d"},
      {"/a/b/c/d/", "/a/b/", "../.."}, {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {"/", "/a/b", "a/b"}, {"/a", "/", ".."}, {".", "a/b", "a/b"}, {".", "..", ".."},
      {"", "a", "a"},
  };
  for (const auto& c : cases) {
    auto got = Rel(c.base, c.target);
    ASSERT_TRUE(got.has_value()) << c.base << " " << c.target << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
  }
}

TEST(Rel, FailsWhereNoLexicalAnswerExists) {
  struct Case {
    std::string_view base, target, want;
  };
  // The message names the paths as given, not their cleaned forms.
  const Case cases[] = {
      {"..", ".", "Rel: can't make . relative to .."},
      {"..", "a", "Rel: can't make a relative to .."},
      {"../..", "..", "Rel: can't make .. relative to ../.."},
      {"a", "/a", "Rel: can't make /a relative to a"},
      {"/a/", "a//", "Rel: can't make a// relative to /a/"},
      {"a/../..", "b", "Rel: can't make b relative to a/../.."},
  };
  // For base ".." and target ".", the first elements differ and the base's is "..", which Rel
  // refuses. The pair "a" and "/a" fails earlier, because only one of them is rooted.
  for (const auto& c : cases) {
    auto got = Rel(c.base, c.target);
    ASSERT_FALSE(got.has_value()) << c.base << " " << c.target << " gave " << *got;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(BaseAndDir, LastElementAndTheRest) {
  struct Case {
    std::string_view in, base, dir;
  };
  // Base strips trailing slashes first, so "x/" gives "x" and "////" gives "/". Dir cleans
  // everything up to the last slash, so "a/../b/c" gives "b".
  const Case cases[] = {
      {"", ".", "."},           {".", ".", "."},           {"/.", ".", "/"},
      {"/", "/", "/"},          {"////", "/", "/"},        {"/foo", "foo", "/"},
      {"x/", "x", "x"},         {"abc", "abc", "."},       {"abc/def", "def", "abc"},
      {"a/b/.x", ".x", "a/b"},  {"a/b/c.", "c.", "a/b"},   {"a/b/c.x", "c.x", "a/b"},
      {"a//b//", "b", "a/b"},   {"../x", "x", ".."},       {"a/../b/c", "c", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
  }
}

TEST(IsAbs, OnlyALeadingSlash) {
  struct Case {
    std::string_view in;
    bool want;
  };
  const Case cases[] = {{"", false},       {"/", true},        {"/usr/bin/gcc", true},
                        {"..", false},     {"/a/../bb", true}, {".", false},
                        {"./", false},     {"lala", false},    {"~/x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsAbs(c.in), c.want) << c.in;
}

TEST(Abs, CleansAndAnchorsAtTheWorkingFolder) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Abs("/a/../b//c/").value(), "/b/c");
  EXPECT_EQ(Abs("x/./y").value(), std::string(cwd) + "/x/y");
  // Join drops the empty element, leaving the cleaned working folder.
  EXPECT_EQ(Abs("").value(), std::string(cwd));
}

// Links resolved element by element: a ".." after a link goes up from
// where the link leads, not from where it stands.
TEST(EvalSymlinks, ResolvesEveryElementAndNamesWhatIsMissing) {
  auto tmp = TempFolder::Make("modpact-path-");
  ASSERT_TRUE(tmp);
  char real[PATH_MAX];
  // The temporary folder's own path may pass through links that EvalSymlinks would resolve, so the
  // expected paths are built from its resolved form.
  ASSERT_NE(::realpath(tmp->Path().c_str(), real), nullptr);
  const std::string base = real;
  ASSERT_TRUE(MkdirAll(base + "/dir/sub"));
  ASSERT_TRUE(WriteFile(base + "/dir/file", "x"));
  ASSERT_EQ(::symlink("dir", (base + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("dir/sub", (base + "/deep").c_str()), 0);
  ASSERT_EQ(::symlink((base + "/dir/file").c_str(), (base + "/abslink").c_str()), 0);
  // A link to itself resolves to itself again until the link count passes 255.
  ASSERT_EQ(::symlink("loop", (base + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (base + "/dangling").c_str()), 0);

  struct Case {
    std::string in, want, err;
  };
  // Worked case: "deep" resolves to dir/sub, so the following ".." takes back sub and gives
  // dir/file, where a lexical Clean would give base/file. A dangling link fails on the path it
  // points to, base/missing.
  const Case cases[] = {
      {base + "/linkdir/file", base + "/dir/file", ""},
      {base + "/abslink", base + "/dir/file", ""},
      {base + "/deep/../file", base + "/dir/file", ""},
      {base + "/./dir//sub/", base + "/dir/sub", ""},
      {base + "/missing/x", "", "lstat " + base + "/missing: no such file or directory"},
      {base + "/dangling", "", "lstat " + base + "/missing: no such file or directory"},
      {base + "/dir/file/x", "", "not a directory"},
      {base + "/loop", "", "EvalSymlinks: too many links"},
  };
  for (const auto& c : cases) {
    auto got = EvalSymlinks(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.err) << c.in;
    }
  }
  // Beyond its text, the failure for a missing element must carry the NotExist kind.
  EXPECT_TRUE(EvalSymlinks(base + "/missing").error().Is(ErrorKind::NotExist));
}

}  // namespace
}  // namespace modpact::support::path
