#include "internal/gitx/refs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "internal/gitx/fixture_test.h"

extern char** environ;

namespace modpact::gitx {

bool operator==(const ResolvedRef& a, const ResolvedRef& b) {
  return a.Commit == b.Commit && a.Ref == b.Ref && a.Kind == b.Kind && a.Ambiguous == b.Ambiguous;
}

void PrintTo(const ResolvedRef& r, std::ostream* os) {
  *os << "{" << r.Commit << ", " << r.Ref << ", " << r.Kind << ", " << (r.Ambiguous ? "ambiguous" : "unique") << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using testing::RecordingRunner;

class ResolveTest : public GitFixture {
 protected:
  // A remote with branches main (HEAD), dev and "head", a lightweight tag,
  // an annotated tag, a tag and a branch that share a name, and a ref
  // outside heads and tags.
  void SetUp() override {
    std::string work = makeWork("work");
    c1_ = commit(work, "first");
    git(work, {"tag", "light"});
    git(work, {"tag", "same"});
    c2_ = commit(work, "second");
    git(work, {"branch", "dev"});
    git(work, {"branch", "same"});
    git(work, {"branch", "head"});
    git(work, {"tag", "-a", "-m", "release", "v1"});
    git(work, {"update-ref", "refs/custom/x", c1_});
    git(work, {"reset", "-q", "--hard", c1_});
    std::string bare = makeBare("remote");
    pushAll(work, bare);
    git(work, {"push", "-q", bare, "refs/custom/x:refs/custom/x"});
    annotated_ = git(bare, {"rev-parse", "refs/tags/v1"});
    url_ = "file://" + bare;
  }

  std::string c1_, c2_, annotated_, url_;
};

TEST_F(ResolveTest, ResolvesEveryFormOfRef) {
  ASSERT_NE(annotated_, c2_);  // the annotated tag is an object of its own
  struct Case {
    std::string ref;
    ResolvedRef want;
  };
  std::string upper = c2_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const Case& c : {
           Case{"", {c1_, "refs/heads/main", "branch", false}},
           Case{"HEAD", {c1_, "refs/heads/main", "branch", false}},
           Case{"main", {c1_, "refs/heads/main", "branch", false}},
           Case{"dev", {c2_, "refs/heads/dev", "branch", false}},
           Case{"head", {c2_, "refs/heads/head", "branch", false}},  // HEAD only in upper case
           Case{"light", {c1_, "refs/tags/light", "tag", false}},
           Case{"v1", {c2_, "refs/tags/v1", "tag", false}},  // the commit, not the tag object
           Case{"same", {c1_, "refs/tags/same", "tag", true}},
           Case{"refs/heads/same", {c2_, "refs/heads/same", "branch", false}},
           Case{"refs/tags/v1", {c2_, "refs/tags/v1", "tag", false}},
           Case{"refs/tags/light", {c1_, "refs/tags/light", "tag", false}},
           Case{"refs/custom/x", {c1_, "refs/custom/x", "ref", false}},
           Case{upper, {c2_, upper, "pinned", false}},
           Case{c1_, {c1_, c1_, "pinned", false}},
       }) {
    SCOPED_TRACE("ref " + c.ref);
    RecordingRunner runner;
    auto got = ResolveDetailed(Context(), runner, url_, c.ref);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    if (c.want.Kind == "pinned") {
      EXPECT_TRUE(runner.runs.empty()) << "a commit needs no git call";
      continue;
    }
    // One ls-remote, with "--" before the URL so it is never an option.
    ASSERT_EQ(runner.runs.size(), 1u);
    const auto& args = runner.runs[0];
    auto url = std::find(args.begin(), args.end(), url_);
    ASSERT_NE(url, args.end());
    EXPECT_EQ(args[0], "ls-remote");
    EXPECT_EQ(*(url - 1), "--");
  }
}

TEST_F(ResolveTest, MissingRefsAndFailedRunsAreErrors) {
  std::string hex39 = c1_.substr(0, 39), hex41 = c1_ + "a";
  std::string missing = "file://" + root_ + "/nosuch.git";
  struct Case {
    std::string url, ref, want;
  };
  for (const Case& c : {
           Case{url_, "nosuch", "ref \"nosuch\" was not found at " + url_},
           Case{url_, "refs/heads/nosuch", "ref \"refs/heads/nosuch\" was not found at " + url_},
           Case{url_, "refs/tags/dev", "ref \"refs/tags/dev\" was not found at " + url_},
           Case{url_, "Head", "ref \"Head\" was not found at " + url_},
           // Not exactly 40 digits: a short name, looked up and not found.
           Case{url_, hex39, "ref \"" + hex39 + "\" was not found at " + url_},
           Case{url_, hex41, "ref \"" + hex41 + "\" was not found at " + url_},
       }) {
    SCOPED_TRACE(c.ref);
    auto got = ResolveDetailed(Context(), ExecRunner(), c.url, c.ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }

  // An unreachable remote comes back as the runner's own error.
  auto got = ResolveDetailed(Context(), ExecRunner(), missing, "main");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("git ls-remote: exit status 128: ")) << got.error().Text();
  EXPECT_TRUE(got.error().Is(support::ErrorKind::ExitStatus));
}

TEST_F(ResolveTest, RemoteHeadForms) {
  // Detached: HEAD names a commit, not a branch.
  std::string detached = root_ + "/detached.git";
  git("", {"clone", "-q", "--bare", root_ + "/remote.git", detached});
  std::ofstream(detached + "/HEAD") << c2_ << "\n";
  // HEAD whose target lies outside refs/heads.
  std::string custom = root_ + "/custom.git";
  git("", {"clone", "-q", "--mirror", root_ + "/remote.git", custom});
  git(custom, {"symbolic-ref", "HEAD", "refs/custom/x"});
  // An empty repository lists nothing at all.
  std::string empty = "file://" + makeBare("empty");

  struct Case {
    std::string url;
    ResolvedRef want;
  };
  for (const Case& c : {
           Case{"file://" + detached, {c2_, "HEAD", "head", false}},
           Case{"file://" + custom, {c1_, "refs/custom/x", "ref", false}},
       }) {
    SCOPED_TRACE(c.url);
    auto got = ResolveDetailed(Context(), ExecRunner(), c.url, "HEAD");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }

  for (const std::string ref : {"", "HEAD"}) {
    auto got = ResolveDetailed(Context(), ExecRunner(), empty, ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "remote HEAD was not found at " + empty);
  }
  auto got = ResolveDetailed(Context(), ExecRunner(), empty, "main");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "ref \"main\" was not found at " + empty);
}

TEST_F(ResolveTest, UrlThatReadsAsAnOptionIsRefusedBeforeAnyRun) {
  std::string marker = root_ + "/ran";
  std::string url = "--upload-pack=touch " + marker;
  for (const std::string& ref : std::vector<std::string>{"", "main", "refs/heads/main", c1_}) {
    SCOPED_TRACE(ref);
    RecordingRunner runner;
    auto got = ResolveDetailed(Context(), runner, url, ref);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(),
              "git URL \"--upload-pack=touch " + marker + "\" begins with \"-\" and would be read as a git option");
    EXPECT_TRUE(runner.runs.empty());
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(CheckURL("-").error().Text().starts_with("git URL \"-\" begins with"));
  EXPECT_TRUE(CheckURL(url_).has_value());
}

// A git daemon on 127.0.0.1 serving the test's folder, for the git://
// transport.
class GitDaemon {
 public:
  explicit GitDaemon(const std::string& base) {
    port_ = freePort();
    std::vector<std::string> words{"git", "daemon", "--listen=127.0.0.1", "--port=" + std::to_string(port_),
                                   "--export-all", "--reuseaddr", "--base-path=" + base, base};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Its probes and connections would only add noise to the test output.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so the connection children stop with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (posix_spawnp(&pid_, "git", &files, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
  }
  ~GitDaemon() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the daemon accepts connections.
  bool ready() const {
    if (pid_ <= 0) return false;
    for (int i = 0; i < 100; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(port_);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(ResolveTest, ResolvesOverTheGitProtocol) {
  GitDaemon daemon(root_);
  ASSERT_TRUE(daemon.ready()) << "git daemon did not start";
  std::string url = "git://127.0.0.1:" + std::to_string(daemon.port()) + "/remote.git";
  auto got = ResolveDetailed(Context(), ExecRunner(), url, "same");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (ResolvedRef{c1_, "refs/tags/same", "tag", true}));
}

TEST(NormalizeURLTest, NormalForms) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {
           Case{"git+https://Forge/Team/Lib.git", "forge/team/lib"},
           Case{"git@Forge:Team/Lib.git", "forge/team/lib"},
           Case{"ssh://git@forge:2222/team/lib.git/", "forge:2222/team/lib"},
           Case{"https://user@forge/team/lib", "user@forge/team/lib"},
           Case{"file:///srv/repos/Lib.git", "/srv/repos/lib"},
           Case{"/srv/repos/lib.git", "/srv/repos/lib"},
           Case{" \thttps://forge/team/lib.git/ \n", "forge/team/lib"},
           Case{"https://forge/team/lib.git//", "forge/team/lib.git/"},
           Case{"git@forge:/team/lib", "forge//team/lib"},
           Case{"git@forge", "git@forge"},
           // The prefix goes before the trimming: a blank in front keeps it.
           Case{" git+git@forge:team/lib", "git+git@forge:team/lib"},
           Case{"git+git@forge:team/lib", "forge/team/lib"},
           // Ports, other users, queries and fragments stay.
           Case{"HTTPS://Forge:8443/Lib?X=1#Y", "forge:8443/lib?x=1#y"},
           Case{"", ""},
       }) {
    EXPECT_EQ(NormalizeURL(c.in), c.want) << "input " << support::text::Quote(c.in);
  }
}

}  // namespace
}  // namespace modpact::gitx
