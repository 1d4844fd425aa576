// The lock's layout, byte for byte, and its round trip through the reader.
#include "internal/lock/write.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/lock/load.h"
#include "internal/testing/testing.h"
#include "internal/support/yaml/decode.h"

namespace modpact::lock {
namespace {

using manifest::Lock;
using manifest::LockedDependency;

// A 40-hex commit and a sha256 digest of 64 hex digits, shaped so that entries built from them
// pass Check.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kDigest = "sha256:" + std::string(64, 'a');

// Load of a root without a lock gives the empty lock; writing it must produce the minimal text, so
// load then write keeps such a repository valid.
TEST(Write, EmptyLockOfARepositoryWithoutOne) {
  testkit::TempDir dir;
  auto empty = Load(dir.path());
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  ASSERT_TRUE(Write(dir.path(), *empty).has_value());
  EXPECT_EQ(testkit::ReadFile(dir / "pactmodule.lock"), "schema: 1\ndependencies: {}\n");
}

// Encode alone does no validation. This lock can therefore hold incomplete entries (a9, b) and
// still show the exact layout: sort order, quoting, omitted empty fields and extension placement.
TEST(Write, LayoutOfAFullLock) {
  Lock lock;
  lock.Schema = 1;
  LockedDependency b;
  b.Git = "https://example.com/b.git";
  b.Ref = "1234";  // all digits: quoted, or it would read as a number
  b.Commit = kCommit;
  b.Manifest = kDigest;
  lock.Dependencies["b"] = b;

  LockedDependency a10;
  a10.Git = "https://example.com/a10.git";
  a10.Ref = "main";
  a10.Path = "pkg";
  a10.Commit = kCommit;
  a10.Manifest = kDigest;
  // Given in map order owner10 then owner9; the expected text lists owner9 first, the natural
  // order.
  a10.Cards = {{"owner10", kDigest}, {"owner9", kDigest}};
  manifest::LockedCardKey key;
  key.KeyID = "k1";
  key.Thumbprint = "tp";
  key.FirstSeen = kCommit;
  // An extension whose text reads as a boolean must come out quoted ("true") to stay text.
  key.Extensions["x-note"] = support::yaml::NewText("true");
  a10.CardsKeys = {{"owner9", key}};
  a10.Verified = "signed";
  a10.Surface = "tree:" + std::string(40, 'b');
  a10.Vendor = manifest::LockedVendor{"copy", "deps/a10", "tree:" + std::string(40, 'c'), {}};
  // x-2 and x-10 come out as x-2 before x-10: extensions also follow natural key order.
  a10.Extensions["x-2"] = support::yaml::NewInt(2);
  a10.Extensions["x-10"] = support::yaml::NewInt(10);
  lock.Dependencies["a10"] = a10;

  LockedDependency a9;
  a9.Git = "https://example.com/a9.git";
  // An empty Tree leaves the tree key out of the vendor block.
  a9.Vendor = manifest::LockedVendor{"submodule", "deps/a9", "", {}};
  lock.Dependencies["a9"] = a9;
  // A root-level extension comes after dependencies, at the end of the file.
  lock.Extensions["x-generated"] = support::yaml::NewText("by hand");

  const std::string want = R"(schema: 1
dependencies:
    a9:
        git: https://example.com/a9.git
        ref: ""
        path: ""
        commit: ""
        manifest: ""
        vendor:
            mode: submodule
            path: deps/a9
    a10:
        git: https://example.com/a10.git
        ref: main
        path: pkg
        commit: 0123456789abcdef0123456789abcdef01234567
        manifest: sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
        cards:
            owner9: sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
            owner10: sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
        cards-keys:
            owner9:
                kid: k1
                thumbprint: tp
                first-seen: 0123456789abcdef0123456789abcdef01234567
                x-note: "true"
        verified: signed
        surface: tree:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
        vendor:
            mode: copy
            path: deps/a10
            tree: tree:cccccccccccccccccccccccccccccccccccccccc
        x-2: 2
        x-10: 10
    b:
        git: https://example.com/b.git
        ref: "1234"
        path: ""
        commit: 0123456789abcdef0123456789abcdef01234567
        manifest: sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
x-generated: by hand
)";
  // The a9 entry shows that putAlways fields are written as "" even when empty.
  EXPECT_EQ(Encode(lock), want);

  // a9 and b lack what the reader requires: the writer gives the same layout
  // once it is complete.
  lock.Dependencies["a9"].Ref = "main";
  lock.Dependencies["a9"].Path = ".";
  lock.Dependencies["a9"].Commit = kCommit;
  lock.Dependencies["a9"].Manifest = kDigest;
  lock.Dependencies["b"].Path = ".";
  testkit::TempDir dir;
  auto written = Write(dir.path(), lock);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  // The file holds exactly Encode's bytes: Write adds and changes nothing.
  EXPECT_EQ(testkit::ReadFile(dir / "pactmodule.lock"), Encode(lock));
}

TEST(Write, RoundTripThroughTheReader) {
  Lock lock;
  lock.Schema = 1;
  LockedDependency d;
  d.Git = "https://example.com/d.git";
  // "007" reads as a number if unquoted; the round trip proves the writer quotes it so the leading
  // zeros survive.
  d.Ref = "007";
  d.Path = ".";
  d.Commit = kCommit;
  d.Manifest = kDigest;
  d.Verified = "skipped";
  lock.Dependencies["d"] = d;

  testkit::TempDir dir;
  ASSERT_TRUE(Write(dir.path(), lock).has_value());
  auto back = Load(dir.path());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  ASSERT_EQ(back->Dependencies.count("d"), 1u);
  EXPECT_EQ(back->Dependencies["d"].Ref, "007");
  EXPECT_EQ(back->Dependencies["d"].Verified, "skipped");
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(Encode(*back), Encode(lock));
}

TEST(Write, ErrorOfTheWriter) {
  testkit::TempDir dir;
  Lock lock;
  lock.Schema = 1;
  // The lock itself passes Check. The missing folder makes WriteFileAtomic fail, and its NotExist
  // kind reaches the caller unwrapped.
  auto st = Write(dir / "missing", lock);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(support::ErrorKind::NotExist)) << st.error().Text();
}

// A lock that its own reader would refuse is not written: the old file
// stays byte for byte, or none is made.
TEST(Write, ALockThatFailsItsChecksIsNotWritten) {
  testkit::TempDir dir;
  Lock lock;
  lock.Schema = 1;
  LockedDependency d;
  d.Git = "https://example.com/d.git";
  d.Path = ".";
  d.Commit = kCommit;
  d.Manifest = kDigest;
  lock.Dependencies["d"] = d;  // no ref
  auto st = Write(dir.path(), lock);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "refusing to write invalid pactmodule.lock: dependencies.d.ref: required");
  // With no previous lock, a refused write must not create a file.
  EXPECT_FALSE(testkit::Exists(dir / "pactmodule.lock"));

  testkit::WriteFile(dir / "pactmodule.lock", "schema: 1\ndependencies: {}\n");
  // The second refusal comes from the schema (2 is newer than supported) after ref is filled in.
  // The existing file must keep its exact bytes.
  lock.Schema = 2;
  lock.Dependencies["d"].Ref = "main";
  st = Write(dir.path(), lock);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("refusing to write invalid pactmodule.lock: ")) << st.error().Text();
  EXPECT_EQ(testkit::ReadFile(dir / "pactmodule.lock"), "schema: 1\ndependencies: {}\n");
}

}  // namespace
}  // namespace modpact::lock
