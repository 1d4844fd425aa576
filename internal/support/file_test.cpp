// The file-system layer against the real file system, in a temporary folder
// of its own.
#include "internal/support/file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace modpact::support {
namespace {

// Each test gets its own temporary folder holding "file" with "data" in it, and the folder goes
// away with the fixture.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempFolder::Make("modpact-file-test-");
    ASSERT_TRUE(made) << made.error().Text();
    // The optional holds a TempFolder, which has no default constructor, until SetUp has made it.
    tmp_.emplace(std::move(*made));
    dir_ = tmp_->Path();
    ASSERT_TRUE(WriteFile(dir_ + "/file", "data"));
  }

  // This gives the permission bits through any link, or 0 when stat fails.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  std::optional<TempFolder> tmp_;
  std::string dir_;
};

// Sets the umask for one test and puts the old one back.
struct UmaskGuard {
  // umask returns the previous mask, which the destructor puts back.
  explicit UmaskGuard(mode_t mask) : old(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old); }
  mode_t old;
};

// Success gives an empty Error, so its Text can be compared like any failure's.
Error failureOf(const Status& st) { return st ? Error() : st.error(); }
template <typename T>
Error failureOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

TEST_F(FileTest, ErrorsCarryThePlatformWordsAndKinds) {
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("file", (dir_ + "/link").c_str()), 0);
  ASSERT_TRUE(WriteFile(dir_ + "/big", "12345"));
  ASSERT_TRUE(MkdirAll(dir_ + "/locked"));
  ASSERT_TRUE(WriteFile(dir_ + "/locked/kept", "x"));
  // A read-only folder makes creating or removing inside it fail, but only where permissions are
  // enforced.
  ASSERT_EQ(::chmod((dir_ + "/locked").c_str(), 0555), 0);

  struct Case {
    const char* name;
    std::function<Error()> run;
    std::string text;
    ErrorKind kind;
    // This marks the cases that only fail while permission bits are enforced.
    bool needsPermissions = false;
  };
  const std::string d = dir_;
  // "mkdir below a file" expects the error at d/file, the first ancestor that is not a folder.
  const Case cases[] = {
      {"read a missing file", [&] { return failureOf(ReadFile(d + "/missing")); },
       "open " + d + "/missing: no such file or directory", ErrorKind::NotExist},
      {"read a folder", [&] { return failureOf(ReadFile(d)); }, "read " + d + ": is a directory", ErrorKind::None},
      {"read below a file", [&] { return failureOf(ReadFile(d + "/file/x")); },
       "open " + d + "/file/x: not a directory", ErrorKind::NotDirectory},
      {"bounded read of a missing file", [&] { return failureOf(ReadFileLimited(d + "/missing", 4)); },
       "open " + d + "/missing: no such file or directory", ErrorKind::NotExist},
      {"bounded read of a folder", [&] { return failureOf(ReadFileLimited(d, 4)); },
       "read " + d + ": is a directory", ErrorKind::None},
      {"bounded read of a named pipe", [&] { return failureOf(ReadFileLimited(d + "/fifo", 4)); },
       "read " + d + "/fifo: not a regular file", ErrorKind::None},
      {"bounded read over the limit", [&] { return failureOf(ReadFileLimited(d + "/big", 4)); },
       "read " + d + "/big: file is larger than 4 bytes", ErrorKind::None},
      {"write into a missing folder", [&] { return failureOf(WriteFile(d + "/no/such/x", "x")); },
       "open " + d + "/no/such/x: no such file or directory", ErrorKind::NotExist},
      {"write over a folder", [&] { return failureOf(WriteFile(d + "/locked", "x")); },
       "open " + d + "/locked: is a directory", ErrorKind::None},
      {"write through a link refused", [&] { return failureOf(WriteFileNoFollow(d + "/link", "x")); },
       "open " + d + "/link: too many levels of symbolic links", ErrorKind::None},
      {"write in a read-only folder", [&] { return failureOf(WriteFile(d + "/locked/new", "x")); },
       "open " + d + "/locked/new: permission denied", ErrorKind::Permission, true},
      {"mkdir over a file", [&] { return failureOf(MkdirAll(d + "/file")); },
       "mkdir " + d + "/file: not a directory", ErrorKind::NotDirectory},
      {"mkdir below a file", [&] { return failureOf(MkdirAll(d + "/file/sub/deeper")); },
       "mkdir " + d + "/file: not a directory", ErrorKind::NotDirectory},
      {"mkdir in a read-only folder", [&] { return failureOf(MkdirAll(d + "/locked/a/b")); },
       "mkdir " + d + "/locked/a: permission denied", ErrorKind::Permission, true},
      {"remove in a read-only folder", [&] { return failureOf(RemoveAll(d + "/locked/kept")); },
       "unlinkat " + d + "/locked/kept: permission denied", ErrorKind::Permission, true},
      {"rename a missing file", [&] { return failureOf(Rename(d + "/missing", d + "/x")); },
       "rename " + d + "/missing " + d + "/x: no such file or directory", ErrorKind::NotExist},
      {"rename a folder over a file", [&] { return failureOf(Rename(d + "/locked", d + "/file")); },
       "rename " + d + "/locked " + d + "/file: not a directory", ErrorKind::NotDirectory},
      {"lstat below a file", [&] { return failureOf(Lstat(d + "/file/x")); },
       "lstat " + d + "/file/x: not a directory", ErrorKind::NotDirectory},
      {"temporary folder in a missing parent", [&] { return failureOf(TempFolder::Make("p-", d + "/missing")); },
       "mkdirtemp " + d + "/missing/p-*: no such file or directory", ErrorKind::NotExist},
  };
  for (const Case& c : cases) {
    Error e = [&] {
      // The super-user passes every permission check unless it is bound.
      std::optional<testkit::FileModesBind> bound;
      // The binding is made only for the cases that need it and lasts until c.run returns.
      if (c.needsPermissions) bound.emplace();
      return c.run();
    }();
    EXPECT_EQ(e.Text(), c.text) << c.name;
    EXPECT_TRUE(e.Is(c.kind)) << c.name;
  }
  ::chmod((dir_ + "/locked").c_str(), 0755);
}

TEST_F(FileTest, ReadsWholeAndBoundedFiles) {
  EXPECT_EQ(*ReadFile(dir_ + "/file"), "data");
  // Exactly at the limit is within it; an empty file is an empty text.
  EXPECT_EQ(*ReadFileLimited(dir_ + "/file", 4), "data");
  ASSERT_TRUE(WriteFile(dir_ + "/empty", ""));
  EXPECT_EQ(*ReadFileLimited(dir_ + "/empty", 0), "");
  // This is larger than readAll's 64 KiB starting buffer; a regular file's own size sizes the
  // buffer instead.
  std::string large(200 * 1024, 'x');
  ASSERT_TRUE(WriteFile(dir_ + "/large", large));
  EXPECT_EQ(*ReadFile(dir_ + "/large"), large);
  // A limit equal to the size still passes.
  EXPECT_EQ(*ReadFileLimited(dir_ + "/large", large.size()), large);
  // A link is followed by the readers.
  ASSERT_EQ(::symlink("file", (dir_ + "/link").c_str()), 0);
  // ReadFileLimited follows the link and reads the file it points to.
  EXPECT_EQ(*ReadFileLimited(dir_ + "/link", 4), "data");
}

// What the adapters rely on for package-manager files.
TEST_F(FileTest, ReadAndWriteInPlace) {
  std::string p = dir_ + "/Cargo.toml";
  auto missing = ReadFile(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + p + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotExist));

  ASSERT_TRUE(WriteFile(p, "first, longer text\n"));
  // The shorter second write leaves no tail of the first text, which shows the truncation.
  ASSERT_TRUE(WriteFile(p, "second\n"));
  EXPECT_EQ(*ReadFile(p), "second\n");

  auto intoFolder = WriteFile(dir_ + "/no/such/folder", "x");
  ASSERT_FALSE(intoFolder);
  EXPECT_TRUE(intoFolder.error().Is(ErrorKind::NotExist));
}

TEST_F(FileTest, WritesWithTheModeRule) {
  UmaskGuard mask(027);
  const std::string p = dir_ + "/out";
  ASSERT_TRUE(WriteFile(p, "a longer first text", 0644));
  // 0644 with umask 027 gives 0640.
  EXPECT_EQ(modeOf(p), 0640u);
  // An existing file is truncated and keeps its own mode ...
  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(p, "second", 0644));
  EXPECT_EQ(*ReadFile(p), "second");
  EXPECT_EQ(modeOf(p), 0600u);
  // ... unless the mode is exact, which the umask does not narrow either.
  ASSERT_TRUE(WriteFile(p, "third", 0755, ModeRule::Exact));
  EXPECT_EQ(modeOf(p), 0755u);
  // Exact is not narrowed: 0644 would otherwise be 0640 under umask 027.
  ASSERT_TRUE(WriteFileNoFollow(dir_ + "/new", "x", 0644, ModeRule::Exact));
  EXPECT_EQ(modeOf(dir_ + "/new"), 0644u);

  // A refused write through a link leaves the link's target alone.
  ASSERT_EQ(::symlink("file", (dir_ + "/link").c_str()), 0);
  ASSERT_FALSE(WriteFileNoFollow(dir_ + "/link", "changed"));
  EXPECT_EQ(*ReadFile(dir_ + "/file"), "data");
  // Plain WriteFile follows the link and writes its target.
  ASSERT_TRUE(WriteFile(dir_ + "/link", "changed"));
  EXPECT_EQ(*ReadFile(dir_ + "/file"), "changed");
}

TEST_F(FileTest, MakesFoldersWithTheModeRule) {
  UmaskGuard mask(077);
  ASSERT_TRUE(MkdirAll(dir_ + "/a/b/c"));
  // 0755 under umask 077 gives 0700 for every new level.
  EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/a/b/c"), 0700u);
  // The trailing slash is stripped by parentOf before the climb.
  ASSERT_TRUE(MkdirAll(dir_ + "/x/y/", 0755, ModeRule::Exact));
  EXPECT_EQ(modeOf(dir_ + "/x"), 0755u);
  EXPECT_EQ(modeOf(dir_ + "/x/y"), 0755u);
  // What exists and is a folder, or a link to one, is fine as it is.
  ASSERT_TRUE(MkdirAll(dir_ + "/a/b"));
  ASSERT_EQ(::symlink("a", (dir_ + "/to-a").c_str()), 0);
  EXPECT_TRUE(MkdirAll(dir_ + "/to-a"));
  EXPECT_TRUE(MkdirAll(dir_ + "/to-a/b/new"));
  // The folder made through the link follows the umask like any other.
  EXPECT_EQ(modeOf(dir_ + "/a/b/new"), 0700u);
  // A relative path is made from the current folder.
  EXPECT_TRUE(MkdirAll("."));
}

TEST_F(FileTest, LstatRemoveAllAndRename) {
  ASSERT_TRUE(MkdirAll(dir_ + "/tree/sub"));
  ASSERT_TRUE(WriteFile(dir_ + "/tree/sub/f", "x"));
  // The link points up at the whole test folder, so following it during removal would take
  // everything.
  ASSERT_EQ(::symlink(dir_.c_str(), (dir_ + "/tree/up").c_str()), 0);

  auto missing = Lstat(dir_ + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Exists);
  auto folder = Lstat(dir_ + "/tree");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->Exists && folder->Dir && !folder->Symlink);
  auto link = Lstat(dir_ + "/tree/up");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Exists && !link->Dir && link->Symlink);

  ASSERT_TRUE(Rename(dir_ + "/tree", dir_ + "/moved"));
  EXPECT_FALSE(Lstat(dir_ + "/tree")->Exists);
  // The link is removed, not followed: what it points at stays.
  ASSERT_TRUE(RemoveAll(dir_ + "/moved"));
  EXPECT_FALSE(Lstat(dir_ + "/moved")->Exists);
  EXPECT_EQ(*ReadFile(dir_ + "/file"), "data");
  EXPECT_TRUE(RemoveAll(dir_ + "/missing"));
}

// CheckRemovable finds what would stop RemoveAll without removing
// anything: a folder that cannot be written (for an ordinary user) or an
// immutable file (for root, whom modes do not stop).
TEST_F(FileTest, CheckRemovableLooksWithoutRemoving) {
  ASSERT_TRUE(MkdirAll(dir_ + "/tree/sub"));
  ASSERT_TRUE(WriteFile(dir_ + "/tree/a", "x"));
  ASSERT_TRUE(WriteFile(dir_ + "/tree/sub/f", "x"));
  // The same kind of link to the test folder; CheckRemovable opens only folders and regular files,
  // so the link is not walked.
  ASSERT_EQ(::symlink(dir_.c_str(), (dir_ + "/tree/up").c_str()), 0);
  EXPECT_TRUE(CheckRemovable(dir_ + "/missing"));
  EXPECT_TRUE(CheckRemovable(dir_ + "/tree"));
  EXPECT_TRUE(CheckRemovable(dir_ + "/tree/"));
  EXPECT_EQ(*ReadFile(dir_ + "/tree/sub/f"), "x");

  const std::string stuck = dir_ + "/tree/sub/f";
  std::string want;
  std::function<void()> undo;
  // A non-root user is stopped by a folder that cannot be written, while root is checked with an
  // immutable file instead.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((dir_ + "/tree/sub").c_str(), 0555), 0);
    want = "unlinkat " + dir_ + "/tree/sub: permission denied";
    undo = [&] { ::chmod((dir_ + "/tree/sub").c_str(), 0755); };
  } else {
    const int fd = ::open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The comma expression sets the immutable bit in flags, then writes the flags back.
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
      if (fd >= 0) ::close(fd);
      // The skip is taken when the file system has no such flags.
      GTEST_SKIP() << "no file can be made immutable here";
    }
    want = "unlinkat " + stuck + ": operation not permitted";
    // The flags and descriptor are captured by value; the immutable bit is cleared before closing
    // so the fixture can remove the tree.
    undo = [fd, flags] {
      int off = flags & ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &off);
      ::close(fd);
    };
  }
  EXPECT_EQ(failureOf(CheckRemovable(dir_ + "/tree")).Text(), want);
  // The failed check removed nothing.
  EXPECT_EQ(*ReadFile(dir_ + "/tree/a"), "x");
  undo();
  EXPECT_TRUE(CheckRemovable(dir_ + "/tree"));
}

TEST_F(FileTest, TemporaryFolderIsOwned) {
  const char* old = std::getenv("TMPDIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto made = TempFolder::Make("modpact-add-");
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(made) << made.error().Text();
  const std::string path = made->Path();
  EXPECT_TRUE(path.starts_with(dir_ + "/modpact-add-")) << path;
  // The length is dir_, a slash, the 12-character prefix and mkdtemp's 6 characters.
  EXPECT_EQ(path.size(), dir_.size() + 1 + 12 + 6);
  EXPECT_EQ(modeOf(path), 0700u);
  ASSERT_TRUE(WriteFile(path + "/inside", "x"));

  auto beside = TempFolder::Make(".modpact-vendor-", dir_);
  ASSERT_TRUE(beside);
  const std::string second = beside->Path();
  EXPECT_NE(second, path);
  {
    // Moving hands the folder on; only the last owner removes it.
    TempFolder moved = std::move(*made);
    EXPECT_TRUE(made->Path().empty());
    EXPECT_EQ(moved.Path(), path);
    *made = std::move(*beside);
    EXPECT_TRUE(Lstat(path)->Exists);
  }
  // moved removed path when it went out of scope.
  EXPECT_FALSE(Lstat(path)->Exists);
  EXPECT_TRUE(Lstat(second)->Exists);
  // An owner that takes another folder removes its own first.
  auto third = TempFolder::Make("third-", dir_);
  ASSERT_TRUE(third);
  *made = std::move(*third);
  EXPECT_FALSE(Lstat(second)->Exists);
}

}  // namespace
}  // namespace modpact::support

namespace modpact::support {
namespace {

// A user's file replaced through ReplaceFile: new bytes, its old mode, a
// link kept and its target written when it lies inside the root, refused
// when it leads out; no temporary file left either way.
TEST_F(FileTest, ReplaceFileKeepsModeAndLinks) {
  const std::string root = dir_ + "/repo";
  ASSERT_TRUE(MkdirAll(root + "/sub"));
  // Exact makes the mode 0750 whatever the umask, so its preservation shows.
  ASSERT_TRUE(WriteFile(root + "/Cargo.toml", "old\n", 0750, ModeRule::Exact));
  ASSERT_TRUE(WriteFile(root + "/sub/real.toml", "old\n"));
  ASSERT_TRUE(WriteFile(dir_ + "/outside.toml", "old\n"));
  ASSERT_EQ(::symlink("sub/real.toml", (root + "/linked.toml").c_str()), 0);
  // "../outside.toml" resolves into dir_, outside the repo root.
  ASSERT_EQ(::symlink("../outside.toml", (root + "/out.toml").c_str()), 0);
  struct Case {
    std::string file, written;  // the path given, the file that changes ("" when refused)
    mode_t mode;
  };
  const Case cases[] = {
      {"Cargo.toml", "Cargo.toml", 0750},
      {"new.toml", "new.toml", 0644},
      {"linked.toml", "sub/real.toml", 0644},
      {"out.toml", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto st = ReplaceFile(root, root + "/" + c.file, "new\n");
    if (c.written.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "a symbolic link leads outside the repository, to " + dir_ + "/outside.toml");
      EXPECT_EQ(*ReadFile(dir_ + "/outside.toml"), "old\n");
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(*ReadFile(root + "/" + c.written), "new\n");
    EXPECT_EQ(modeOf(root + "/" + c.written), c.mode);
  }
  auto link = Lstat(root + "/linked.toml");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Symlink);
  // No ".tmp" entry is left behind by a replace that succeeded or one that was refused.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

}  // namespace
}  // namespace modpact::support
