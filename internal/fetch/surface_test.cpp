#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/fetch/detail.h"
#include "internal/fetch/fetch.h"
#include "internal/testing/git.h"
#include "internal/support/text/text.h"

namespace modpact::fetch {
namespace {

using testkit::Exists;
using testkit::Git;
using testkit::ReadFile;
using testkit::WriteFile;
namespace fs = std::filesystem;

// Compares file lists without regard to order, since the extraction order follows the archive.
std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class SurfaceTest : public testkit::RepoTest {
 protected:
  // Every Fetcher built here shares runner_, so the counts on it add up over all Surface calls of
  // one test.
  Fetcher fetcher() const { return Fetcher{runner_}; }

  SurfaceTest() {
    // Names that sort differently as folders ("a" before "a.b" only as a
    // file), an executable, links, a name past the plain tar header's 100
    // bytes, and a dot file.
    std::string inc = "libs/core/include/";
    fs::create_directories(repo_.Work() + "/" + inc);
    // "link" points at the file a.b and "dirlink" at the folder a, so the surface holds one link
    // of each kind for the checks below.
    fs::create_symlink("a.b", repo_.Work() + "/" + inc + "link");
    fs::create_symlink("a", repo_.Work() + "/" + inc + "dirlink");
    // The pair {"#!/bin/sh\n", true} marks run.sh executable. The 120-character name plus its
    // prefix is longer than a plain tar name field. "-dash.h" starts with "-".
    commit_ = repo_.CommitFiles({{"pactmodule.yml", "schema: 1\n"},
                                 {"README", "root\n"},
                                 {inc + "a/x.h", "x\n"},
                                 {inc + "a.b", "ab\n"},
                                 {inc + "a-b", "a-b\n"},
                                 {inc + "a0", "a0\n"},
                                 {inc + ".gitignore", "*.o\n"},
                                 {inc + "nested/deep/er/f.txt", "deep\n"},
                                 {inc + "run.sh", {"#!/bin/sh\n", true}},
                                 {inc + std::string(120, 'n') + ".h", "long\n"},
                                 {inc + "-dash.h", "dash\n"}},
                                "surface");
  }

  // The root uses "<commit>^{tree}" because "<commit>:." names no object. For example,
  // gitTree("libs/core/include") runs rev-parse on "<commit>:libs/core/include" and returns
  // "tree:" plus the id, the same form Surface returns.
  std::string gitTree(const std::string& path) {
    return "tree:" + Git(repo_.Work(), {"rev-parse", path == "." ? commit_ + "^{tree}" : commit_ + ":" + path});
  }

  std::string commit_;
};

TEST_F(SurfaceTest, TreeIdentifierIsGitsWhicheverStrategyReadsIt) {
  struct Surface {
    std::string depPath, dir, path;
    std::set<std::string> someFiles;
  };
  // The second entry joins depPath "libs/core" and dir "include" into the path
  // "libs/core/include", so Files are relative to it.
  const std::vector<Surface> surfaces = {
      {"", ".", ".", {"README", "libs/core/include/a/x.h", "libs/core/include/.gitignore"}},
      {"libs/core", "include", "libs/core/include",
       {"a/x.h", "a.b", "a-b", "a0", ".gitignore", "nested/deep/er/f.txt", "run.sh", "-dash.h",
        std::string(120, 'n') + ".h"}},
  };
  auto check = [&](const std::string& url, const std::string& method) {
    for (const auto& s : surfaces) {
      SCOPED_TRACE(method + " of " + s.path);
      // The same dest and work folder serve every run. Extraction clears dest first, so one run's
      // files cannot satisfy the next run's checks.
      std::string dest = tmp_ / "dest";
      auto got = fetcher().Surface(Context(), url, commit_, s.depPath, s.dir, dest, tmp_ / "w");
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->Method, method);
      EXPECT_EQ(got->Tree, gitTree(s.path));
      auto files = asSet(got->Files);
      for (const auto& f : s.someFiles) {
        EXPECT_TRUE(files.contains(f)) << f;
        // Content is compared with the working copy at the same place, under the surface path, or
        // at the top for ".".
        EXPECT_EQ(ReadFile(dest + "/" + f), ReadFile(repo_.Work() + "/" + (s.path == "." ? "" : s.path + "/") + f)) << f;
      }
      // Links are hashed but neither written nor listed.
      std::string prefix = s.path == "." ? "libs/core/include/" : "";
      EXPECT_FALSE(files.contains(prefix + "link"));
      EXPECT_FALSE(Exists(dest + "/" + prefix + "link"));
      EXPECT_FALSE(Exists(dest + "/" + prefix + "dirlink"));
      // An executable is written as a plain file.
      struct stat st {};
      ASSERT_EQ(::stat((dest + "/" + prefix + "run.sh").c_str(), &st), 0);
      // The tree records 100755 for run.sh. Extraction still writes it with mode 0644, so no
      // execute bit appears on disk.
      EXPECT_EQ(st.st_mode & 0111, 0u);
    }
  };

  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  check(repo_.URL(), "archive");
  // The tree comes from a clone without contents; nothing is checked out.
  EXPECT_EQ(runner_->Count("clone"), 2);
  EXPECT_EQ(runner_->Count("checkout"), 0);
  {
    testkit::GitDaemon daemon(tmp_.path());
    ASSERT_TRUE(daemon.Ready()) << "git daemon did not start";
    check(daemon.URL("remote.git"), "archive");
  }
  // With the setting gone, the remote archive request fails, so each Surface call falls through to
  // the sparse strategy.
  Git(repo_.Bare(), {"config", "--unset", "uploadArchive.allowUnreachable"});
  check(repo_.URL(), "sparse");
  bin_.WrapGit("case \"$(pwd)\" in */.surface-src) echo 'injected failure' >&2; exit 1 ;; esac");
  check(repo_.URL(), "shallow");
}

// The sparse strategy's clone ends up with the contents of the surface's
// files and of no other file of the commit.
TEST_F(SurfaceTest, TheSparseStrategyFetchesOnlyTheSurfacesContents) {
  // The blobless clone needs filters, and fetching contents by identifier needs wants of any
  // object.
  repo_.ServerConfig("uploadpack.allowFilter", "true");
  repo_.ServerConfig("uploadpack.allowAnySHA1InWant", "true");
  commit_ = repo_.CommitTree({{"inc/a.h", "a\n"},
                              {"inc/sub/b.h", "b\n"},
                              {"src/big.c", "big\n"},
                              {"src/other.c", "other\n"},
                              {"README", "readme\n"}},
                             "layout");
  // With only the sparse strategy allowed, a sparse failure is returned instead of falling through
  // to shallow.
  Fetcher sparseOnly = fetcher();
  sparseOnly.OnlyStrategy = Strategy::Sparse;
  auto got = sparseOnly.Surface(Context(), repo_.URL(), commit_, "", "inc", tmp_ / "dest", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Tree, gitTree("inc"));
  EXPECT_EQ(asSet(got->Files), (std::set<std::string>{"a.h", "sub/b.h"}));

  // idField is the index of the id, and the field before it must read "blob". cat-file lines "blob
  // <id>" use 1. ls-tree lines "<mode> blob <id>\t<path>" use 2.
  auto blobsIn = [](const std::string& listing, size_t idField) {
    std::set<std::string> ids;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f = support::text::Fields(line);
      if (f.size() > idField && f[idField - 1] == "blob") ids.insert(f[idField]);
    }
    return ids;
  };
  // --batch-all-objects lists every object in the clone. Equal sets mean no blob outside inc was
  // fetched.
  std::set<std::string> fetched = blobsIn(
      Git(tmp_ / "w/.surface-src", {"cat-file", "--batch-all-objects", "--batch-check=%(objecttype) %(objectname)"}),
      1);
  // -r recurses into inc/sub, so b.h's blob belongs to the expected set.
  EXPECT_EQ(fetched, blobsIn(Git(repo_.Bare(), {"ls-tree", "-r", commit_, "--", "inc"}), 2));
}

TEST_F(SurfaceTest, SubmoduleInTheSurfaceLeavesItToACheckout) {
  // A 160000 entry pointing at commit_ adds a submodule without .gitmodules. The archive lists it
  // as a folder with nothing under it.
  Git(repo_.Work(), {"update-index", "--add", "--cacheinfo", "160000," + commit_ + ",libs/core/include/mod"});
  Git(repo_.Work(), {"commit", "-q", "-m", "submodule"});
  repo_.Push();
  commit_ = Git(repo_.Work(), {"rev-parse", "HEAD"});
  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");

  auto tar = gitx::ExecRunner().Run(Context(), "", std::nullopt,
                                    {"archive", "--format=tar", "--remote=" + repo_.URL(), commit_, "--", "libs/core"});
  ASSERT_TRUE(tar.has_value()) << tar.error().Text();
  // Called without the EmptyFolders argument, extraction refuses the empty folder the submodule
  // leaves.
  auto refused = detail::extractSurfaceArchive(*tar, "libs/core", tmp_ / "x");
  ASSERT_FALSE(refused.has_value());
  // The folder is named relative to the surface: "include/mod", not "libs/core/include/mod".
  EXPECT_EQ(refused.error().Text(),
            "surface libs/core holds \"include/mod\" with nothing in it (a submodule), which an archive cannot represent");

  // The archive strategy fails here, and the sparse checkout extracts with EmptyFolders::Allow and
  // takes Git's tree, so the submodule no longer blocks it.
  auto got = fetcher().Surface(Context(), repo_.URL(), commit_, "libs/core", ".", tmp_ / "dest", tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Tree, gitTree("libs/core"));
}

// The dependency's attributes make its archives differ from its tree; the
// identifier is Git's all the same, and the files are the tree's.
TEST_F(SurfaceTest, AttributesNeverChangeTheIdentifierOrTheFiles) {
  // The archive is attempted and succeeds, but its entries hash to another tree, so Surface must
  // move on to sparse.
  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  // A clone without contents fetches them by their identifiers.
  repo_.ServerConfig("uploadpack.allowFilter", "true");
  repo_.ServerConfig("uploadpack.allowAnySHA1InWant", "true");
  struct Case {
    std::string name;
    testkit::Tree files;
    std::string file, content;  // a file of the surface "inc" and its committed bytes
  };
  // Each case makes the archive's bytes differ from the tree's. export-ignore drops a file,
  // export-subst expands the placeholder, eol=crlf converts line endings, and a root
  // .gitattributes acts on the surface from above.
  for (const auto& k : {
           Case{"export-ignore", {{"inc/.gitattributes", "hidden.h export-ignore\n"}, {"inc/hidden.h", "h\n"}},
                "hidden.h", "h\n"},
           Case{"export-subst", {{"inc/.gitattributes", "v.txt export-subst\n"}, {"inc/v.txt", "$Format:%H$\n"}},
                "v.txt", "$Format:%H$\n"},
           Case{"line endings", {{"inc/.gitattributes", "*.txt text eol=crlf\n"}, {"inc/t.txt", "a\nb\n"}},
                "t.txt", "a\nb\n"},
           Case{"attributes above the surface", {{".gitattributes", "inc/secret.h export-ignore\n"},
                                                 {"inc/secret.h", "s\n"}},
                "secret.h", "s\n"},
       }) {
    SCOPED_TRACE(k.name);
    testkit::Tree files = k.files;
    // a.h keeps the surface non-empty even when the archive leaves out the case's file.
    files["inc/a.h"] = "a\n";
    commit_ = repo_.CommitTree(files, k.name);
    std::string dest = tmp_ / "dest";
    auto got = fetcher().Surface(Context(), repo_.URL(), commit_, "", "inc", dest, tmp_ / "w");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Tree, gitTree("inc"));
    // "sparse" shows the remote archive was set aside for its tree mismatch, not used.
    EXPECT_EQ(got->Method, "sparse");
    EXPECT_EQ(ReadFile(dest + "/" + k.file), k.content);
    auto listed = asSet(got->Files);
    EXPECT_TRUE(listed.contains(k.file));
  }
}

// A file that only bears the name of the global header that git writes
// first is content like any other.
TEST_F(SurfaceTest, AFileNamedLikeTheGlobalHeaderIsKept) {
  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  // The reader consumes git's own global header, so a real file with that name must still come
  // through as content.
  commit_ = repo_.CommitTree({{"inc/pax_global_header", "mine\n"}, {"inc/a.h", "a\n"}}, "header-named");
  std::string dest = tmp_ / "dest";
  auto got = fetcher().Surface(Context(), repo_.URL(), commit_, "", "inc", dest, tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "archive");
  EXPECT_EQ(got->Tree, gitTree("inc"));
  EXPECT_EQ(asSet(got->Files), (std::set<std::string>{"pax_global_header", "a.h"}));
  EXPECT_EQ(ReadFile(dest + "/pax_global_header"), "mine\n");
}

// An archive that would plant a repository (a hostile server's, or a
// crafted tree's) is refused whole, in any letter case, and what the
// checkout reads instead holds none.
TEST_F(SurfaceTest, EntriesNamedDotGitAreRefused) {
  std::string craft = tmp_ / "craft";
  WriteFile(craft + "/inc/a.h", "a\n");
  // This config runs a command that creates tmp_/ran if git ever treats the folder as a
  // repository. The check at the end relies on that file's absence.
  WriteFile(craft + "/inc/.git/config", "[core]\n\tfsmonitor = \"touch " + tmp_ / "ran" + "\"\n");
  // The mixed-case ".GiT" checks that the refusal ignores letter case.
  WriteFile(craft + "/inc/sub/.GiT/HEAD", "ref: refs/heads/main\n");
  auto tarOf = [&](const std::string& path) {
    auto t = support::proc::RunCapture(
        Context(), support::proc::Command{"tar", {"-cf", "-", path}, craft, std::nullopt, std::nullopt, false, 0, {}});
    EXPECT_FALSE(t.error) << t.output.err;
    return t.output.out;
  };
  struct Case {
    std::string archived, entry, component;
  };
  // Archiving "inc/.git" lists that folder itself. Archiving "inc/sub" lists ".GiT" below it. The
  // error names the entry that holds the component.
  for (const auto& k : {Case{"inc/.git", "inc/.git", ".git"}, Case{"inc/sub", "inc/sub/.GiT", ".GiT"}}) {
    SCOPED_TRACE(k.archived);
    std::string dest = tmp_ / "dest";
    auto got = detail::extractSurfaceArchive(tarOf(k.archived), "inc", dest);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "archive entry \"" + k.entry + "\" has a path component \"" + k.component +
                                      "\", which git would take for a repository");
    // A refused extraction removes dest entirely, leaving nothing partly written.
    EXPECT_FALSE(Exists(dest));
  }

  // A server whose archive holds one: the surface comes from the tree.
  commit_ = repo_.CommitTree({{"inc/a.h", "a\n"}}, "plain");
  WriteFile(tmp_ / "hostile.tar", tarOf("inc"));
  // Only the remote archive is faked: padding "$*" with spaces lets "--remote=" match anywhere,
  // and the hostile tar is printed instead. The sparse clone's local archive runs the real git.
  bin_.WrapGit("case \" $* \" in *' --remote='*) [ \"$sub\" = archive ] && exec cat " + tmp_ / "hostile.tar" +
               " ;; esac");
  std::string dest = tmp_ / "dest";
  auto got = fetcher().Surface(Context(), repo_.URL(), commit_, "", "inc", dest, tmp_ / "w");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Method, "sparse");
  EXPECT_EQ(got->Tree, gitTree("inc"));
  EXPECT_EQ(got->Files, std::vector<std::string>{"a.h"});
  EXPECT_FALSE(Exists(dest + "/.git"));
  EXPECT_FALSE(Exists(tmp_ / "ran"));
}

TEST_F(SurfaceTest, FailuresOfEveryStrategy) {
  repo_.ServerConfig("uploadArchive.allowUnreachable", "true");
  std::string big(detail::kSurfaceFileLimit + 1, 'b');
  std::string c = repo_.CommitFiles({{"big/huge.bin", big}, {"big/small", "s\n"}}, "big");

  struct Case {
    std::string commit, surface, error;  // a trailing "*" matches any rest
  };
  // The oversized file fails every strategy because each extracts through the same read limit.
  // "nosuch" finds no ls-tree entry. README is a blob, which counts as empty. Operands starting
  // with "-" are refused before any git run, so there is no strategy wrapper.
  for (const auto& k : {
           Case{c, "big",
                "fetch surface: archive, sparse, and shallow strategies failed: "
                "archive entry \"big/huge.bin\" exceeds the read limit of 8388608 bytes"},
           Case{c, "nosuch",
                "fetch surface: archive, sparse, and shallow strategies failed: surface nosuch is not in the commit"},
           Case{c, "README", "fetch surface: archive, sparse, and shallow strategies failed: surface README is empty"},
           Case{c, "--exec=sh", "refusing path \"--exec=sh\": it begins with \"-\""},
           Case{"-" + c, "big", "refusing commit \"-" + c + "\": it begins with \"-\""},
       }) {
    SCOPED_TRACE(k.surface);
    auto got = fetcher().Surface(Context(), repo_.URL(), k.commit, "", k.surface, tmp_ / "dest", tmp_ / "w");
    ASSERT_FALSE(got.has_value());
    if (k.error.ends_with("*")) {
      EXPECT_TRUE(got.error().Text().starts_with(k.error.substr(0, k.error.size() - 1))) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), k.error);
    }
  }
}

TEST_F(SurfaceTest, ExtractionWritesOnlyWhatLiesUnderTheSurface) {
  // The stale file must vanish, because extraction empties dest before writing.
  WriteFile(tmp_ / "dest/stale", "old");
  auto raw = gitx::ExecRunner().Run(Context(), repo_.Work(), std::nullopt,
                                    {"archive", "--format=tar", "HEAD", "--", "libs/core/include/a"});
  ASSERT_TRUE(raw.has_value());
  auto got = detail::extractSurfaceArchive(*raw, "libs/core/include/a", tmp_ / "dest");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->files, std::vector<std::string>{"x.h"});
  EXPECT_EQ(got->tree, gitTree("libs/core/include/a"));
  // The folders leading to the surface and the surface's own entry are
  // passed over; the old content is gone.
  std::set<std::string> present;
  for (const auto& e : fs::recursive_directory_iterator(tmp_ / "dest")) {
    present.insert(fs::relative(e.path(), tmp_ / "dest").string());
  }
  EXPECT_EQ(present, (std::set<std::string>{"x.h"}));

  // Names that climb out of the destination are passed over; an absolute
  // one lands inside it.
  std::string craft = tmp_ / "craft";
  WriteFile(craft + "/in/ok/keep.txt", "keep\n");
  WriteFile(craft + "/up.txt", "up\n");
  WriteFile(craft + "/abs.txt", "abs\n");
  // -P keeps "../" and the leading "/" in the names. "ok/../../up.txt" cleans to "../up.txt",
  // which is skipped like the plain one. The absolute name loses its leading "/" and lands under
  // dest2.
  auto t = support::proc::RunCapture(
      Context(), support::proc::Command{"tar", {"-P", "-cf", "-", "../up.txt", "ok/../../up.txt", "ok/keep.txt", craft + "/abs.txt"},
                                        craft + "/in", std::nullopt, std::nullopt, false, 0, {}});
  ASSERT_FALSE(t.error) << t.output.err;
  auto crafted = detail::extractSurfaceArchive(t.output.out, ".", tmp_ / "dest2");
  ASSERT_TRUE(crafted.has_value()) << crafted.error().Text();
  EXPECT_EQ(asSet(crafted->files), (std::set<std::string>{"ok/keep.txt", craft.substr(1) + "/abs.txt"}));
  EXPECT_EQ(ReadFile(tmp_ / ("dest2" + craft + "/abs.txt")), "abs\n");
  // dest2's parent is tmp_, so an escaped "../up.txt" would have appeared here.
  EXPECT_FALSE(Exists(tmp_ / "up.txt"));

  // A surface of links and folders only holds no file.
  auto links = gitx::ExecRunner().Run(Context(), repo_.Work(), std::nullopt,
                                      {"archive", "--format=tar", "HEAD", "--", "libs/core/include/link"});
  ASSERT_TRUE(links.has_value());
  // Only the link lies under the surface. It is hashed but not written, so no regular file remains
  // and extraction fails as empty.
  auto empty = detail::extractSurfaceArchive(*links, "libs/core/include", tmp_ / "dest3");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "surface libs/core/include is empty");
}

}  // namespace
}  // namespace modpact::fetch
