/*
 * Tests the Maven adapter against a fresh temporary project. Each test writes a root pom.xml,
 * calls Wire, Unwire, Drift or Refresh through the MavenTest fixture, and compares the resulting
 * files byte for byte with text built from kHeader, kFooter, kReactor and the entry, depBlock and
 * container helpers. Those helpers rebuild exactly what the adapter writes, so any change to its
 * indentation or marker comments must be mirrored here. PomShape calls detail::scanPom directly to
 * pin which parts of the text count as elements. The RealMaven tests run an installed mvn offline
 * with a private repository and fail outright when mvn is absent, so validation is never skipped
 * silently.
 */
#include "adapters/maven/maven.h"

#include <gtest/gtest.h>

#include "adapters/maven/pom.h"
#include "internal/adapter/testing.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"

namespace modpact::adapters::maven {
namespace {

using adapter::adaptertest::Dep;
using adapter::adaptertest::Exp;
using adapter::adaptertest::Locked;
using support::Context;

// Fixed text of the owned aggregator up to its open modules element; a whole aggregator is always
// kHeader, then one entry per module, then kFooter.
const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n  <groupId>modpact.generated</groupId>\n"
    "  <artifactId>vendored-modules</artifactId>\n  <version>1</version>\n  <packaging>pom</packaging>\n"
    "  <modules>\n";
const std::string kFooter = "  </modules>\n</project>\n";
// The root's reactor block: a begin/end marker pair around the one module that points at the
// aggregator directory. DetectAndEnvelope checks it equals detail::kReactorBlock, so the test and
// the adapter cannot drift apart.
const std::string kReactor =
    "    <!-- modpact:begin reactor -->\n    <module>deps/modpact.maven</module>\n    <!-- modpact:end reactor -->\n";

// One aggregator entry is the id marker comment plus the next module line, with no end marker. The
// path is relative to deps/modpact.maven, so deps/acme becomes "../acme".
std::string entry(const std::string& id, const std::string& path) {
  return "    <!-- modpact: " + id + " -->\n    <module>" + path + "</module>\n";
}

// One block per dependency, holding one dependency element per (group, artifact) pair in the order
// given. The version stays the literal ${project.version} for Maven to interpolate.
std::string depBlock(const std::string& id, const std::vector<std::pair<std::string, std::string>>& coords) {
  std::string out = "    <!-- modpact:begin dependency " + id + " -->\n";
  for (const auto& [g, a] : coords) {
    out += "    <dependency>\n      <groupId>" + g + "</groupId>\n      <artifactId>" + a +
           "</artifactId>\n      <version>${project.version}</version>\n    </dependency>\n";
  }
  return out + "    <!-- modpact:end dependency " + id + " -->\n";
}

// What the adapter writes when the root has no such element: the element at two-space indentation
// wrapped in container markers. Unwiring the last block removes the whole container, which is why
// the original file comes back exactly.
std::string container(const std::string& element, const std::string& block) {
  return "  <!-- modpact:begin " + element + "-container -->\n  <" + element + ">\n" + block + "  </" + element +
         ">\n  <!-- modpact:end " + element + "-container -->\n";
}

// Root prefix with packaging pom, since OnlyAPomRootIsWirable shows that any other packaging is
// refused; callers append their own elements and the closing </project>.
const std::string kProjectHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n  <groupId>com.example</groupId>\n  <artifactId>app</artifactId>\n"
    "  <version>1.0</version>\n  <packaging>pom</packaging>\n";

// Each test gets a new temporary directory. root_ is declared after dir_ so that it is initialised
// from an already constructed dir_; swapping them would read an unconstructed member.
class MavenTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
  std::string root_ = dir_.path();
  Adapter maven_;

  void Put(const std::string& rel, const std::string& text) { testkit::WriteFile(dir_ / rel, text); }
  std::string Get(const std::string& rel) { return testkit::ReadFile(dir_ / rel); }
  // An empty vendor defaults the locked path to deps/<id>, and an empty exportPath means the
  // vendored directory itself.
  support::Result<adapter::Change> Wire(const std::string& id, const std::string& name,
                                        const std::string& exportPath = "", const std::string& vendor = "") {
    return maven_.Wire(Context(), root_, Dep(id), Exp("maven", name, exportPath),
                       Locked("copy", vendor.empty() ? "deps/" + id : vendor));
  }
  // The export name is only a placeholder. Removal goes by dependency id: in
  // EveryExportOfADependencyInItsBlocks one call drops both of a dependency's exports.
  support::Result<adapter::Change> Unwire(const std::string& id) {
    return maven_.Unwire(Context(), root_, Dep(id), Exp("maven", "x:y"));
  }
  // Uses EXPECT rather than ASSERT so the caller keeps running. On error it returns an empty list,
  // which is indistinguishable from "no drift", so the EXPECT is what reports the failure.
  std::vector<adapter::Finding> Drift(const std::string& id, const std::string& name,
                                      const std::string& exportPath = "") {
    auto f = maven_.Drift(Context(), root_, Dep(id), Exp("maven", name, exportPath), Locked("copy", "deps/" + id));
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : std::vector<adapter::Finding>{};
  }
};

// Checks Detect on a directory without pom.xml (not found) and on one with it (variant "maven").
// The size checks pin the helper strings, so an accidental edit to them fails here instead of as a
// confusing mismatch later.
TEST_F(MavenTest, DetectAndEnvelope) {
  EXPECT_EQ(maven_.Ecosystem(), "maven");
  EXPECT_FALSE(maven_.Detect(root_)->Found);
  Put("pom.xml", kProjectHead + "</project>\n");
  EXPECT_EQ(maven_.Detect(root_)->Variant, "maven");
  // Given the path of the file rather than a directory, Detect returns an error, not a not-found
  // result.
  EXPECT_FALSE(maven_.Detect(dir_ / "pom.xml"));
  EXPECT_EQ(kHeader.size(), 275u);
  EXPECT_EQ(kFooter.size(), 24u);
  EXPECT_EQ(kReactor.size(), 108u);
  EXPECT_EQ(detail::kReactorBlock, kReactor);
}

// Each block goes right before the closing tag of the existing indented element, after the user's
// own entries. Wiring twice changes nothing, and Unwire restores the original text byte for byte.
TEST_F(MavenTest, WireIntoIndentedElementsAndBack) {
  const std::string original = kProjectHead +
                               "  <modules>\n    <module>core</module>\n  </modules>\n"
                               "  <dependencies>\n    <dependency><groupId>x</groupId></dependency>\n"
                               "  </dependencies>\n</project>\n";
  Put("pom.xml", original);
  auto ch = Wire("acme", "com.acme:lib");
  ASSERT_TRUE(ch) << ch.error().Text();
  // The reported file is the aggregator, not the root, and Entry is the dependency id.
  EXPECT_EQ(ch->File, "deps/modpact.maven/pom.xml");
  EXPECT_EQ(ch->Entry, "acme");
  EXPECT_TRUE(ch->Changed);
  EXPECT_EQ(ch->Warning, "");
  EXPECT_EQ(Get("deps/modpact.maven/pom.xml"), kHeader + entry("acme", "../acme") + kFooter);
  // The closing tags keep their indentation.
  EXPECT_EQ(Get("pom.xml"), kProjectHead + "  <modules>\n    <module>core</module>\n" + kReactor +
                                "  </modules>\n  <dependencies>\n    <dependency><groupId>x</groupId></dependency>\n" +
                                depBlock("acme", {{"com.acme", "lib"}}) + "  </dependencies>\n</project>\n");
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "pom.xml"), "");
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "deps/modpact.maven/pom.xml"), "");
  // Once both files are written, Drift finds nothing.
  EXPECT_TRUE(Drift("acme", "com.acme:lib").empty());
  auto again = Wire("acme", "com.acme:lib");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);

  auto un = Unwire("acme");
  ASSERT_TRUE(un);
  EXPECT_TRUE(un->Changed);
  // Unwire deletes the aggregator file once it is empty but keeps its directory.
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.maven/pom.xml"));
  EXPECT_TRUE(testkit::Exists(dir_ / "deps/modpact.maven"));
  EXPECT_EQ(Get("pom.xml"), original);
}

// With neither element present, both are created as containers before the real </project>, not the
// one inside the trailing comment. Blocks are kept in wiring order.
TEST_F(MavenTest, ContainersOfItsOwn) {
  const std::string original = kProjectHead + "</project>\n<!-- was: </project> -->\n";
  Put("pom.xml", original);
  ASSERT_TRUE(Wire("acme", "com.acme:lib"));
  ASSERT_TRUE(Wire("beta", "com.beta:b"));
  // The second block goes before the container's closing tag, which keeps
  // its indentation, as in any element.
  auto inContainer = [](const std::string& blocks) {
    return "  <!-- modpact:begin dependencies-container -->\n  <dependencies>\n" + blocks +
           "  </dependencies>\n  <!-- modpact:end dependencies-container -->\n";
  };
  // The modules container precedes the dependencies container here; each new container goes before
  // the root's closing tag.
  EXPECT_EQ(Get("pom.xml"), kProjectHead + container("modules", kReactor) +
                                inContainer(depBlock("acme", {{"com.acme", "lib"}}) +
                                            depBlock("beta", {{"com.beta", "b"}})) +
                                "</project>\n<!-- was: </project> -->\n");
  EXPECT_EQ(Get("deps/modpact.maven/pom.xml"), kHeader + entry("acme", "../acme") + entry("beta", "../beta") + kFooter);
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "pom.xml"), "");
  ASSERT_TRUE(Unwire("acme"));
  EXPECT_EQ(Get("pom.xml"), kProjectHead + container("modules", kReactor) +
                                inContainer(depBlock("beta", {{"com.beta", "b"}})) +
                                "</project>\n<!-- was: </project> -->\n");
  ASSERT_TRUE(Unwire("beta"));
  EXPECT_EQ(Get("pom.xml"), original);

  // Never wired: nothing changes.
  auto none = Unwire("gamma");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Changed);
  EXPECT_EQ(Get("pom.xml"), original);

  // With no closing root tag, Wire fails before anything is written, including the aggregator
  // file.
  Put("pom.xml", "<project>\n  <packaging>pom</packaging>\n");
  auto open = Wire("acme", "com.acme:lib");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().Text(), "pom.xml has no closing </project>");
  EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.maven/pom.xml"));
}

// The project's own dependencies, never those of dependencyManagement or
// of a profile, which add nothing to the build.
TEST_F(MavenTest, OnlyTheProjectsOwnElements) {
  // The commented-out element, the one under dependencyManagement and those inside a profile are
  // all skipped. The top-level dependencies element receives the block, and a modules container is
  // created because the only modules element sits in a profile.
  const std::string managed =
      "  <dependencyManagement>\n    <dependencies>\n      <dependency><groupId>m</groupId></dependency>\n"
      "    </dependencies>\n  </dependencyManagement>\n";
  const std::string profile =
      "  <profiles>\n    <profile>\n      <id>p</id>\n      <modules>\n        <module>x</module>\n"
      "      </modules>\n      <dependencies>\n      </dependencies>\n    </profile>\n  </profiles>\n";
  const std::string original = kProjectHead + "  <!-- <dependencies></dependencies> -->\n" + managed + profile +
                               "  <dependencies>\n  </dependencies>\n</project>\n";
  Put("pom.xml", original);
  ASSERT_TRUE(Wire("acme", "com.acme:lib"));
  EXPECT_EQ(Get("pom.xml"), kProjectHead + "  <!-- <dependencies></dependencies> -->\n" + managed + profile +
                                "  <dependencies>\n" + depBlock("acme", {{"com.acme", "lib"}}) +
                                "  </dependencies>\n" + container("modules", kReactor) + "</project>\n");
  ASSERT_TRUE(Unwire("acme"));
  EXPECT_EQ(Get("pom.xml"), original);

  // A block that an earlier wiring left in dependencyManagement is drift,
  // and the next Wire moves it where it counts.
  const std::string misplaced = kProjectHead + "  <dependencyManagement>\n    <dependencies>\n    " +
                                depBlock("acme", {{"com.acme", "lib"}}) + "    </dependencies>\n" +
                                "  </dependencyManagement>\n" + container("modules", kReactor) + "</project>\n";
  // The first Wire creates the aggregator and reactor. The second Put restores the misplaced root,
  // so Drift reports the misplaced block alone, as one finding.
  Put("pom.xml", misplaced);
  ASSERT_TRUE(Wire("acme", "com.acme:lib"));
  Put("pom.xml", misplaced);
  auto drift = Drift("acme", "com.acme:lib");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0].File, "pom.xml");
  EXPECT_EQ(drift[0].Entry, "acme");
  EXPECT_EQ(drift[0].Want, "managed Maven dependency");
  EXPECT_EQ(drift[0].Got, "missing or changed");
  // Wire strips the block out of dependencyManagement, leaving the indentation that stood before
  // it, and writes it into a new dependencies container.
  ASSERT_TRUE(Wire("acme", "com.acme:lib"));
  EXPECT_EQ(Get("pom.xml"), kProjectHead + "  <dependencyManagement>\n    <dependencies>\n    " +
                                "    </dependencies>\n  </dependencyManagement>\n" + container("modules", kReactor) +
                                container("dependencies", depBlock("acme", {{"com.acme", "lib"}})) + "</project>\n");
  EXPECT_TRUE(Drift("acme", "com.acme:lib").empty());

  // A self-closing element has no closing tag to insert before, so Wire refuses and tells the user
  // the form to write instead.
  Put("pom.xml", kProjectHead + "  <dependencies/>\n</project>\n");
  auto empty = Wire("acme", "com.acme:lib");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(),
            "pom.xml: cannot add to the empty element <dependencies/>; write it as <dependencies></dependencies>");
}

// The scanner must ignore markup-like text inside the DOCTYPE entity, attribute values, a
// processing instruction, CDATA and a trailing comment. Close is the offset of "</dependencies>";
// ContentBegin is just past the open tag's ">"; RootClose is the real </project>, the last one
// before the comment.
TEST(PomShape, SkipsWhatIsNoElement) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE project [ <!ENTITY e \"a>b\"> ]>\n<project a=\"x>y\" b='</project>'>\n"
      "  <?pi <dependencies> ?>\n  <build><![CDATA[ <dependencies> ]]></build>\n"
      "  <dependencies>\n  </dependencies>\n</project>\n<!-- </project> -->\n";
  detail::PomShape shape = detail::scanPom(text);
  ASSERT_TRUE(shape.Dependencies);
  EXPECT_EQ(text.substr(shape.Dependencies->Close, 15), "</dependencies>");
  EXPECT_EQ(text.substr(shape.Dependencies->ContentBegin, 3), "\n  ");
  EXPECT_FALSE(shape.Modules);
  ASSERT_TRUE(shape.RootClose);
  EXPECT_EQ(*shape.RootClose, text.rfind("</project>\n<!--"));

  // An element left open has no closing tag to go before.
  detail::PomShape open = detail::scanPom("<project>\n  <dependencies>\n");
  EXPECT_FALSE(open.Dependencies);
  EXPECT_FALSE(open.RootClose);
}

// The export path "api/pom.xml" is reduced to its directory. Both aggregator entries and block
// coordinates come out sorted (api before core) although core was wired first. Drift given just
// "api" matches, so a directory and its pom.xml are equivalent.
TEST_F(MavenTest, EveryExportOfADependencyInItsBlocks) {
  Put("pom.xml", kProjectHead + "</project>\n");
  ASSERT_TRUE(Wire("acme", "com.acme:core", "core"));
  ASSERT_TRUE(Wire("acme", "com.acme:api", "api/pom.xml"));
  EXPECT_EQ(Get("deps/modpact.maven/pom.xml"),
            kHeader + entry("acme", "../acme/api") + entry("acme", "../acme/core") + kFooter);
  // The dependency's block grows in place.
  EXPECT_EQ(Get("pom.xml"), kProjectHead + container("modules", kReactor) +
                                container("dependencies", depBlock("acme", {{"com.acme", "api"}, {"com.acme", "core"}})) +
                                "</project>\n");
  EXPECT_TRUE(Drift("acme", "com.acme:core", "core").empty());
  EXPECT_TRUE(Drift("acme", "com.acme:api", "api").empty());
  auto again = Wire("acme", "com.acme:core", "core");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);

  // A hand-edited module path is drift with both lists.
  Put("deps/modpact.maven/pom.xml", kHeader + entry("acme", "../elsewhere") + kFooter);
  auto drift = Drift("acme", "com.acme:core", "core");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0].File, "deps/modpact.maven/pom.xml");
  EXPECT_EQ(drift[0].Want, "../acme/core");
  EXPECT_EQ(drift[0].Got, "../elsewhere");

  // One removal takes the dependency out whole.
  ASSERT_TRUE(Unwire("acme"));
  EXPECT_EQ(Get("pom.xml"), kProjectHead + "</project>\n");
}

// A name must have exactly one colon with text on both sides. This is an ordinary error, not "not
// wirable", and Drift returns the same error text.
TEST_F(MavenTest, ModulePathsCoordinatesAndEscapes) {
  Put("pom.xml", kProjectHead + "</project>\n");
  for (const char* bad : {"a:b:c", ":lib", "com.acme:", "lib"}) {
    auto ch = Wire("acme", bad);
    ASSERT_FALSE(ch) << bad;
    EXPECT_FALSE(adapter::IsNotWirable(ch.error()));
    EXPECT_EQ(ch.error().Text(), "maven export name \"" + std::string(bad) + "\" must be group:artifact");
    auto drift = maven_.Drift(Context(), root_, Dep("acme"), Exp("maven", bad), Locked("copy", "deps/acme"));
    ASSERT_FALSE(drift);
    EXPECT_EQ(drift.error().Text(), ch.error().Text());
  }
  // The characters & < > are written as entities in both files. A vendor path outside deps climbs
  // two levels from the aggregator directory: "../../vendor/a&amp;b".
  ASSERT_TRUE(Wire("acme", "com.a&b:l<i>b", "", "vendor/a&b"));
  EXPECT_EQ(Get("deps/modpact.maven/pom.xml"), kHeader + entry("acme", "../../vendor/a&amp;b") + kFooter);
  EXPECT_NE(Get("pom.xml").find(depBlock("acme", {{"com.a&amp;b", "l&lt;i&gt;b"}})), std::string::npos);
  EXPECT_EQ(adapter::adaptertest::XMLProblems(dir_ / "pom.xml"), "");
  // Drift is given the unescaped inputs and still finds nothing, so it escapes the same way Wire
  // does.
  auto drift = maven_.Drift(Context(), root_, Dep("acme"), Exp("maven", "com.a&b:l<i>b"), Locked("copy", "vendor/a&b"));
  ASSERT_TRUE(drift);
  EXPECT_TRUE(drift->empty());

  // With Dep's second argument false, Wire refuses as not wirable. Drift, given an empty lock,
  // reports a single "not vendored" finding rather than failing.
  auto unvendored = maven_.Wire(Context(), root_, Dep("acme", false), Exp("maven", "a:b"), Locked("copy", "deps/acme"));
  ASSERT_FALSE(unvendored);
  EXPECT_TRUE(adapter::IsNotWirable(unvendored.error()));
  EXPECT_EQ(unvendored.error().Text(), "Maven reactor integration requires an explicitly vendored dependency");
  auto notVendored = maven_.Drift(Context(), root_, Dep("acme"), Exp("maven", "a:b"), Locked("", ""));
  ASSERT_TRUE(notVendored);
  ASSERT_EQ(notVendored->size(), 1u);
  EXPECT_EQ((*notVendored)[0].Want, "vendored Maven integration");
  EXPECT_EQ((*notVendored)[0].Got, "not vendored");
}

// Ids and names go into pom.xml only in a form that Maven reads as it
// stands: no "--" in the marker comments (XML forbids it there, and Maven
// would refuse the whole file), and no "${" where Maven interpolates.
TEST_F(MavenTest, WhatMavenWouldReadOtherwiseIsNotWirable) {
  // Three cases: an id containing "--", and a name and a path containing "$". Each must be refused
  // as not wirable, leave the root untouched and write no aggregator.
  const std::string pom = kProjectHead + "</project>\n";
  const struct {
    std::string id, name, path, reason;
  } cases[] = {
      {"evil--x", "com.acme:lib", "", "dependency id \"evil--x\" contains \"--\", which an XML comment cannot hold"},
      {"acme", "com.acme:${env.HOME}", "",
       "export name \"com.acme:${env.HOME}\" contains \"$\", which Maven does not read literally"},
      {"acme", "com.acme:lib", "${basedir}",
       "export path \"${basedir}\" contains \"$\", which Maven does not read literally"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Put("pom.xml", pom);
    adapter::adaptertest::edit::ExpectNotWirable(maven_, root_, Dep(c.id), Exp("maven", c.name, c.path),
                                             Locked("copy", "deps/" + c.id), c.reason);
    EXPECT_EQ(Get("pom.xml"), pom);
    EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.maven/pom.xml"));
  }
}

// A coordinate that the project's own dependencies declare already, by the
// consumer or in another dependency's block, is not wired a second time
// beside it, and its declaration stays.
TEST_F(MavenTest, ACoordinateDeclaredElsewhereIsNotOurs) {
  // Surrounding whitespace in groupId is ignored, so " com.acme " counts as the same coordinate.
  // One declared inside another dependency's marked block counts too.
  const std::string reason =
      "pom.xml already declares the dependency com.acme:lib; remove it so that modpact can write its own";
  for (const std::string& deps : {
           std::string("    <dependency>\n      <groupId> com.acme </groupId>\n      <artifactId>lib</artifactId>\n"
                       "      <version>1.0</version>\n    </dependency>\n"),
           depBlock("beta", {{"com.acme", "lib"}}),
       }) {
    SCOPED_TRACE(deps);
    adapter::adaptertest::edit::ExpectNotOurs(maven_, root_, "pom.xml",
                                          kProjectHead + "  <dependencies>\n" + deps + "  </dependencies>\n</project>\n",
                                          Dep("acme"), Exp("maven", "com.acme:lib"), Locked("copy", "deps/acme"), reason);
    EXPECT_FALSE(testkit::Exists(dir_ / "deps/modpact.maven/pom.xml"));
  }
  // In dependencyManagement it is only a version rule, and the dependency
  // is wired.
  Put("pom.xml", kProjectHead + "  <dependencyManagement>\n    <dependencies>\n      <dependency><groupId>com.acme"
                 "</groupId><artifactId>lib</artifactId></dependency>\n    </dependencies>\n  </dependencyManagement>\n"
                 "</project>\n");
  EXPECT_TRUE(Wire("acme", "com.acme:lib"));
}

// The aggregator holds a marked entry for beta plus an unmarked module. Drift for acme reports
// four findings in order: its missing module path, the foreign content of the owned file, a
// "missing or changed" finding, and the missing reactor in the root.
TEST_F(MavenTest, ForeignAggregatorAndMissingBlocks) {
  Put("pom.xml", kProjectHead + "</project>\n");
  Put("deps/modpact.maven/pom.xml", kHeader + entry("beta", "../beta") + "    <module>mine</module>\n" + kFooter);
  auto drift = Drift("acme", "com.acme:lib");
  ASSERT_EQ(drift.size(), 4u);
  EXPECT_EQ(drift[0].Want, "../acme");
  EXPECT_EQ(drift[0].Got, "");
  EXPECT_EQ(drift[1].Entry, "owned file");
  EXPECT_EQ(drift[2].Got, "missing or changed");
  EXPECT_EQ(drift[3].File, "pom.xml");
  EXPECT_EQ(drift[3].Entry, "modpact reactor");
  EXPECT_EQ(drift[3].Want, "managed module");
  EXPECT_EQ(drift[3].Got, "missing");
  // Wire regenerates the aggregator: marked entries are kept, the unmarked module is dropped, and
  // a warning names the discarded content.
  auto ch = Wire("acme", "com.acme:lib");
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->Warning,
            "deps/modpact.maven/pom.xml contained foreign content; modpact regenerated the owned file and discarded it");
  EXPECT_EQ(Get("deps/modpact.maven/pom.xml"), kHeader + entry("acme", "../acme") + entry("beta", "../beta") + kFooter);
}

TEST_F(MavenTest, RefreshRunsMavenInTheRoot) {
  Put("pom.xml", kProjectHead + "</project>\n");
  {
    // With PATH holding no mvn, Refresh fails with an install hint.
    testkit::EnvGuard path("PATH", dir_ / "empty-bin");
    auto st = maven_.Refresh(Context(), root_, Dep("a"), Exp("maven", "a:b"), Locked("copy", "deps/a"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "maven: mvn not found \u2014 install: sudo apt-get install maven");
  }
  const std::string bin = dir_ / "bin";
  adapter::adaptertest::StubTool(bin, "mvn", "echo 'Apache Maven 3.9.6'");
  testkit::EnvGuard path("PATH", bin);
  ASSERT_TRUE(maven_.Refresh(Context(), root_, Dep("a"), Exp("maven", "a:b"), Locked("copy", "deps/a")));
  // The line checked holds the root as working directory, then each argument in brackets: batch
  // mode, no progress, no colour, package with tests skipped.
  EXPECT_NE(testkit::ReadFile(bin + "/mvn.args").find(root_ + " [-B] [-ntp] [-Dstyle.color=never] [package] [-DskipTests]\n"), std::string::npos);
}

// Real Maven, offline: the reactor reads the root, the owned aggregator and
// the vendored module that the adapter wired.
TEST(RealMaven, ReactorBuildsTheVendoredModule) {
  // HOME points into the temporary directory, so Maven reads nothing from the user's home.
  auto real = support::proc::LookPath("mvn");
  if (!real) FAIL() << "mvn is not installed";
  testkit::TempDir dir;
  testkit::EnvGuard home("HOME", dir / "home");
  // Offline, with a repository of the test's own; the output is kept.
  const std::string bin = dir / "bin";
  // Standard error stays where Maven writes it.
  testkit::WriteFile(bin + "/mvn",
                      "#!/bin/sh\n\"" + *real + "\" -o -Dmaven.repo.local=\"" + dir / "repo" +
                          "\" \"$@\" > \"$0.log\"\nrc=$?\ncat \"$0.log\"\nexit $rc\n",
                      true);
  // Prepends the wrapper directory and keeps the inherited PATH, using an empty string when PATH
  // is unset.
  testkit::EnvGuard path("PATH", bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  const std::string app = dir / "app";
  testkit::WriteFile(app + "/pom.xml", kProjectHead + "</project>\n");
  testkit::WriteFile(app + "/deps/acme/pom.xml",
                      "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n  <modelVersion>4.0.0</modelVersion>\n"
                      "  <groupId>com.acme</groupId>\n  <artifactId>lib</artifactId>\n  <version>1.0</version>\n"
                      "  <packaging>pom</packaging>\n</project>\n");
  Adapter maven;
  const auto dep = Dep("acme");
  const auto exp = Exp("maven", "com.acme:lib");
  const auto locked = Locked("copy", "deps/acme");
  ASSERT_TRUE(maven.Wire(Context(), app, dep, exp, locked));
  // Real builds get a 300-second timeout.
  const Context ctx = Context().WithTimeout(std::chrono::seconds(300));
  auto st = maven.Refresh(ctx, app, dep, exp, locked);
  ASSERT_TRUE(st) << st.error().Text();
  std::string log = testkit::ReadFile(bin + "/mvn.log");
  // The log must name the vendored module, the aggregator's artifactId and a successful build.
  EXPECT_NE(log.find("com.acme:lib"), std::string::npos) << log;
  EXPECT_NE(log.find("vendored-modules"), std::string::npos) << log;
  EXPECT_NE(log.find("BUILD SUCCESS"), std::string::npos) << log;

  // The module comes from the aggregator: without the vendored copy the
  // reactor fails.
  ASSERT_EQ(std::remove((app + "/deps/acme/pom.xml").c_str()), 0);
  // The error text starts with the command line and exit status and carries Maven's standard
  // output. "[ERROR]" must appear and no escape byte may, because colour is off.
  auto missing = maven.Refresh(ctx, app, dep, exp, locked);
  ASSERT_FALSE(missing);
  const std::string text = missing.error().Text();
  EXPECT_TRUE(text.starts_with("mvn -B -ntp -Dstyle.color=never package -DskipTests: exit status 1: ")) << text;
  // Maven's own error, from its standard output, without colours.
  EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
  EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// Maven aggregates modules only in a root packaged as "pom": such a root is
// wired and then validated by real Maven, offline; any other root is not
// wirable, the file is left as it was, and Drift says why.
TEST(RealMaven, OnlyAPomRootIsWirable) {
  // Covers a pom root with extra whitespace, a missing packaging (which Maven treats as jar), pom
  // only inside a profile, and a commented-out pom followed by war. Drift runs even when Wire
  // fails and reports the refusal reason as its one finding.
  const std::string project =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
      "  <modelVersion>4.0.0</modelVersion>\n  <groupId>com.example</groupId>\n  <artifactId>app</artifactId>\n"
      "  <version>1.0</version>\n";
  struct Case {
    std::string label, pom, refused;  // refused: the packaging named in the reason, empty when wirable
  };
  const std::vector<Case> cases{
      {"pom", project + "  <packaging>pom</packaging>\n</project>\n", ""},
      {"pom with blanks and elements", project + "  <packaging> pom\n  </packaging>\n  <modules>\n  </modules>\n"
                                                 "  <dependencies>\n  </dependencies>\n</project>\n", ""},
      {"jar", project + "  <packaging>jar</packaging>\n</project>\n", "jar"},
      {"no packaging: Maven's default", project + "</project>\n", "jar"},
      {"pom only in a profile", project + "  <profiles><profile><id>p</id><packaging>pom</packaging></profile></profiles>\n"
                                          "</project>\n", "jar"},
      {"war", project + "  <!-- <packaging>pom</packaging> -->\n  <packaging>war</packaging>\n</project>\n", "war"},
  };
  auto real = support::proc::LookPath("mvn");
  Adapter maven;
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const std::string app = dir / "app";
    testkit::WriteFile(app + "/pom.xml", c.pom);
    testkit::WriteFile(app + "/deps/acme/pom.xml",
                        "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n  <modelVersion>4.0.0</modelVersion>\n"
                        "  <groupId>com.acme</groupId>\n  <artifactId>lib</artifactId>\n  <version>1.0</version>\n"
                        "  <packaging>pom</packaging>\n</project>\n");
    const auto dep = Dep("acme");
    const auto exp = Exp("maven", "com.acme:lib");
    const auto locked = Locked("copy", "deps/acme");
    auto ch = maven.Wire(Context(), app, dep, exp, locked);
    auto drift = maven.Drift(Context(), app, dep, exp, locked);
    ASSERT_TRUE(drift) << c.label;
    if (!c.refused.empty()) {
      const std::string reason = "pom.xml has packaging \"" + c.refused +
                                 "\": Maven takes modules only in a root with <packaging>pom</packaging>";
      ASSERT_FALSE(ch) << c.label;
      EXPECT_TRUE(adapter::IsNotWirable(ch.error())) << c.label;
      EXPECT_EQ(ch.error().Text(), reason) << c.label;
      EXPECT_EQ(testkit::ReadFile(app + "/pom.xml"), c.pom) << c.label;
      EXPECT_FALSE(testkit::Exists(app + "/deps/modpact.maven/pom.xml")) << c.label;
      ASSERT_EQ(drift->size(), 1u) << c.label;
      EXPECT_EQ((*drift)[0].File, "pom.xml");
      EXPECT_EQ((*drift)[0].Got, reason);
      continue;
    }
    ASSERT_TRUE(ch) << c.label << ": " << ch.error().Text();
    EXPECT_TRUE(drift->empty()) << c.label;
    // Each wired root is validated by real Maven, offline with a private repository, when mvn is
    // installed; Unwire must then restore the file exactly.
    if (real) {
      auto r = adapter::adaptertest::edit::RunTool(*real, {"-o", "-B", "-ntp", "-Dstyle.color=never",
                                                  "-Dmaven.repo.local=" + dir / "repo", "validate"},
                                          app, {{"HOME", dir / "home"}});
      EXPECT_FALSE(r.error) << c.label << ": " << r.output.out << r.output.err;
    }
    ASSERT_TRUE(maven.Unwire(Context(), app, dep, exp)) << c.label;
    EXPECT_EQ(testkit::ReadFile(app + "/pom.xml"), c.pom) << c.label;
  }
  // Fails only after every case has run, so the wiring logic is still checked on machines without
  // mvn.
  if (!real) FAIL() << "mvn is not installed: the wired roots were not validated";
}

}  // namespace
}  // namespace modpact::adapters::maven
