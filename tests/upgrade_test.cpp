// version --check and upgrade against loopback stand-ins for the release
// service and the download host, run through a build of the program whose
// release locations point at them. The executable replaced is a copy of that
// build, started through a symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/testing/http.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::RunTool;
using testkit::WriteFile;
using ::testing::MatchesRegex;

// The asset name publish builds for version 1.7.0: modpact_, the version, and _linux_amd64.tar.gz.
constexpr const char* kAsset = "modpact_1.7.0_linux_amd64.tar.gz";
// The line printed by the script packed in every published archive, including the one published as
// 1.5.9.
constexpr const char* kNewVersion = "modpact 1.7.0 (new build)\n";

// answer() gives a non-empty location priority over everything else. After that, a non-zero zeros
// count takes priority over body, so status applies only to replies that do not redirect.
struct Reply {
  int status = 200;
  std::string body{};
  std::string location{};  // a redirect
  size_t zeros = 0;        // a body of this many zero bytes, streamed
};

// Each test gets a fresh sandbox, two loopback servers and a patched copy of the loopback build.
// Routes and files can be changed while the servers run, because answer() reads them under mu_.
class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    // The release service and the download location share one server, whose
    // downloads redirect to a second one, as release hosts do.
    api_.Server().Get(R"(/.*)", [this](const httplib::Request& r, httplib::Response& w) {
      api_.Record(r);
      answer(r.path, w, true);
    });
    files_.Server().Get(R"(/.*)", [this](const httplib::Request& r, httplib::Response& w) {
      files_.Record(r);
      answer(r.path, w, false);
    });
    api_.Start();
    files_.Start();

    // The loopback build names port 65535; this copy names the server's.
    std::string bin = ReadFile(MODPACT_LOOPBACK_BINARY);
    const std::string placeholder = "127.0.0.1:65535";
    std::string port = api_.HostPort().substr(10);
    port.insert(0, 5 - port.size(), '0');
    size_t patched = 0;
    // Every occurrence is rewritten. Searching from at + 1 cannot find the same placeholder again,
    // because its port digits have just been replaced.
    for (size_t at = bin.find(placeholder); at != std::string::npos; at = bin.find(placeholder, at + 1)) {
      bin.replace(at + 10, 5, port);
      ++patched;
    }
    // Fewer than two replacements would leave a release location pointing at port 65535, so the
    // test stops before running anything.
    ASSERT_GE(patched, 2u) << "the release locations of the loopback build";
    original_ = bin;
    real_ = sb_.Dir() + "/bin/modpact-real";
    WriteFile(real_, bin, true);
    link_ = sb_.Dir() + "/link/modpact";
    fs::create_directories(sb_.Dir() + "/link");
    // The link is relative, so upgrade must follow it to bin/modpact-real. expectUntouched later
    // checks that the link text is unchanged.
    fs::create_symlink("../bin/modpact-real", link_);

    stage_ = sb_.Dir() + "/stage";
    // The new executable is a shell script that prints kNewVersion. It is placed under
    // modpact_1.7.0/ so the upgrade has to find it by its base name inside a folder.
    WriteFile(stage_ + "/new/modpact_1.7.0/modpact", std::string("#!/bin/sh\necho '") + "modpact 1.7.0 (new build)" + "'\n",
              true);
    // Entries of the executable's name that are not it: a folder and a link.
    WriteFile(stage_ + "/new/modpact/README", "a folder of the same name\n");
    fs::create_directories(stage_ + "/new/links");
    // links/modpact is a symbolic link, so an extractor that takes the first entry named modpact
    // would pick a link instead of a regular file.
    fs::create_symlink("../modpact/README", stage_ + "/new/links/modpact");
  }

  // The service answers from its routes; a download it has no route for
  // goes to the file host, which answers from the published files.
  void answer(const std::string& path, httplib::Response& w, bool api) {
    // The same lock is taken by route(), file() and the clearing in
    // UpgradeFailuresLeaveTheExecutable, so no request reads a table while the test thread is
    // writing to it.
    std::lock_guard<std::mutex> lock(mu_);
    // "/download" is 9 characters long. So /download/v1.7.0/checksums.txt with no route of its own
    // redirects to /v1.7.0/checksums.txt on the file host, which puts the prefix back to look it
    // up.
    if (api && path.starts_with("/download/") && !routes_.contains(path)) {
      w.set_redirect(files_.URL(path.substr(9)));
      return;
    }
    const auto& table = api ? routes_ : files_by_path_;
    auto it = table.find(api ? path : "/download" + path);
    if (it == table.end()) {
      w.status = 404;
      return;
    }
    const Reply& reply = it->second;
    if (!reply.location.empty()) {
      w.set_redirect(reply.location);
      return;
    }
    w.status = reply.status;
    if (reply.zeros > 0) {
      // The provider ignores the offset and writes at most 64 KiB of zeros per call. This way a
      // body of more than 200 MiB is never held in memory.
      w.set_content_provider(reply.zeros, "application/octet-stream",
                             [](size_t, size_t length, httplib::DataSink& sink) {
                               const std::string chunk(std::min<size_t>(length, 1 << 16), '\0');
                               return sink.write(chunk.data(), chunk.size());
                             });
      return;
    }
    w.set_content(reply.body, "application/octet-stream");
  }

  // An answer of the release service (downloads included, which it then
  // answers itself instead of redirecting).
  void route(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(reply);
  }
  // A file of the download host, by its address under the download location.
  void file(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    files_by_path_[path] = std::move(reply);
  }

  // The release record of the service.
  void latest(const std::string& tag, const std::string& ref = "latest") {
    // The body has blank lines and indentation around its one sentence. The upgrade test expects
    // standard output to be just "Faster fetches.\n", so the notes are trimmed.
    route("/api/releases/" + ref, {200, R"({"tag_name":")" + tag + R"(","body":"\n  Faster fetches.\n\n","draft":false})"});
  }

  // A gzip-compressed tar of entries of the staging folder "new".
  std::string tarGz(const std::vector<std::string>& entries, const std::string& flags = "-czf") {
    // tar runs inside stage_ and writes stage_/out, which every call overwrites. With -C, the
    // archived entries are named relative to new/, such as modpact_1.7.0/modpact.
    std::vector<std::string> args = {flags, stage_ + "/out", "-C", stage_ + "/new"};
    args.insert(args.end(), entries.begin(), entries.end());
    RunTool(stage_, "tar", args);
    return ReadFile(stage_ + "/out");
  }

  // Publishes an archive under a version with its checksum list as
  // sha256sum writes it, then in capitals with CRLF lines and a line for
  // the binary-mode name in front that must not count.
  void publish(const std::string& version, const std::string& archive) {
    const std::string asset = "modpact_" + version + "_linux_amd64.tar.gz";
    WriteFile(stage_ + "/" + asset, archive);
    std::string line = RunTool(stage_, "sha256sum", {asset});
    std::string digest = line.substr(0, 64);
    // The digest is written in capitals, so the archive is accepted only if the checksum
    // comparison ignores case.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string list = std::string(64, '0') + " *" + asset + "\r\n" + digest + "  " + asset + "\r\n";
    file("/download/v" + version + "/checksums.txt", {200, list});
    file("/download/v" + version + "/" + asset, {200, archive});
  }
  // The default archive holds the folder and the link that are named modpact, as well as the real
  // executable. The same script is published under any version.
  void publish(const std::string& version) { publish(version, tarGz({"modpact", "links", "modpact_1.7.0"})); }

  // Every run starts the program through the symbolic link, never through bin/modpact-real
  // directly.
  Result run(const std::vector<std::string>& words) const { return sb_.Run(words, {.program = link_}); }

  std::vector<std::string> paths(testkit::HttpServer& srv) {
    std::vector<std::string> out;
    for (const auto& r : srv.Requests()) out.push_back(r.path);
    return out;
  }

  // The executable is the copy it was, the link is the link it was, and no
  // temporary file is left beside it.
  void expectUntouched() {
    EXPECT_EQ(fs::read_symlink(link_), "../bin/modpact-real");
    EXPECT_TRUE(ReadFile(real_) == original_) << "the executable changed";
    expectNoLeftovers();
  }
  void expectNoLeftovers() {
    // Any other entry in bin/, such as a temporary file left by an upgrade, fails the test under
    // its own name.
    for (const auto& e : fs::directory_iterator(sb_.Dir() + "/bin")) {
      EXPECT_EQ(e.path().filename(), "modpact-real");
    }
  }

  Sandbox sb_;
  testkit::HttpServer api_, files_;
  std::mutex mu_;
  // routes_ is keyed by the path the release service sees. files_by_path_ is keyed by the same
  // /download/... form, not by the file host's shorter path.
  std::map<std::string, Reply> routes_, files_by_path_;
  std::string original_, real_, link_, stage_;
};

// The copied build reports version 1.6.0, a 40-digit hex commit, linux/amd64 and channel binary.
// Every version comparison below is against 1.6.0.
constexpr const char* kLoopbackVersion = "modpact 1\\.6\\.0 \\([0-9a-f]{40}, linux/amd64, channel=binary\\)\n";

TEST_F(Release, UpgradeReplacesTheFileTheLinkLeadsTo) {
  latest("v1.7.0");
  publish("1.7.0");
  Result r = run({"upgrade"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "upgraded modpact 1.6.0 -> 1.7.0\n");
  EXPECT_EQ(r.out, "Faster fetches.\n");

  EXPECT_EQ(fs::read_symlink(link_), "../bin/modpact-real");
  // The installed file must be executable, with mode 0755. The version run below proves that it is
  // the new script.
  EXPECT_EQ(testkit::ModeOf(real_), 0755u);
  Result v = run({"version"});
  EXPECT_EQ(v.out, kNewVersion);
  expectNoLeftovers();

  // The checksum list is fetched before the archive. Both requests reach the service first and are
  // then redirected, so the file host sees the same paths without /download.
  EXPECT_EQ(paths(api_), (std::vector<std::string>{"/api/releases/latest", "/download/v1.7.0/checksums.txt",
                                                   std::string("/download/v1.7.0/") + kAsset}));
  EXPECT_EQ(paths(files_), (std::vector<std::string>{"/v1.7.0/checksums.txt", std::string("/v1.7.0/") + kAsset}));
  const auto query = api_.Requests().front();
  EXPECT_EQ(query.Get("Accept"), "application/vnd.github+json");
  EXPECT_EQ(query.Get("User-Agent"), "modpact/1.6.0");
}

TEST_F(Release, UpgradeInstallsOnlyANewerReleaseUnlessAsked) {
  struct Case {
    std::string tag;
    std::string err;
  };
  // A tag with or without the leading v is compared as the same version. An older latest release
  // is reported without being installed, and nothing is printed on standard output.
  for (const auto& c : std::vector<Case>{
           {"v1.6.0", "modpact 1.6.0 is already installed\n"},
           {"1.6.0", "modpact 1.6.0 is already installed\n"},
           {"v1.5.9", "modpact 1.6.0 is current (latest stable: 1.5.9)\n"},
       }) {
    latest(c.tag);
    Result r = run({"upgrade"});
    EXPECT_EQ(r.code, 0) << c.tag;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Three requests means one release record per case and no checksum or archive download.
  EXPECT_EQ(paths(api_).size(), 3u) << "nothing was downloaded";
  expectUntouched();

  // An older release is installed when --to asks for it; the last --to wins
  // and one leading "v" is dropped.
  latest("v1.5.9", "tags/v1.5.9");
  publish("1.5.9");
  // The ref becomes tags/v1.5.9, which shows the v is put back when the tag is looked up. Since
  // 9.9.9 is never requested, the earlier --to is ignored.
  Result r = run({"upgrade", "--to", "9.9.9", "--to", "v1.5.9"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "upgraded modpact 1.6.0 -> 1.5.9\n");
  EXPECT_EQ(paths(api_)[3], "/api/releases/tags/v1.5.9");
  EXPECT_EQ(run({"version"}).out, kNewVersion);
}

TEST_F(Release, UpgradeFailuresLeaveTheExecutable) {
  const std::string asset = kAsset;
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::function<void()> prepare;
    int code;
    std::string err;  // a line ending in "..." is a prefix
  };
  // No case publishes anything unless its prepare does. With no route for the release record, the
  // service answers 404: upgrade reports this as no stable release, but upgrade --to reports it as
  // HTTP 404.
  const std::vector<Case> cases = {
      {"no stable release", {"upgrade"}, [] {}, 1, "upgrade: no stable release is published\n"},
      {"no such tag", {"upgrade", "--to", "9.9.9"}, [] {}, 1, "upgrade: GitHub returned HTTP 404\n"},
      {"server error", {"upgrade"}, [&] { route("/api/releases/latest", {500, "oops"}); }, 1,
       "upgrade: GitHub returned HTTP 500\n"},
      {"not JSON", {"upgrade"}, [&] { route("/api/releases/latest", {200, "<html>"}); }, 1,
       "upgrade: release record: ..."},
      {"no tag", {"upgrade"}, [&] { route("/api/releases/latest", {200, R"({"name":"x"})"}); }, 1,
       "upgrade: release record has no tag_name\n"},
      {"record over 1 MiB", {"upgrade"},
       [&] {
         // 1 << 20 is 1048576 bytes of x before the tag, so the record is over 1 MiB and is
         // rejected even though a valid tag_name follows the body.
         route("/api/releases/latest", {200, R"({"body":")" + std::string(1 << 20, 'x') + R"(","tag_name":"v1.7.0"})"});
       },
       1, "upgrade: release record: ..."},
      {"tag that is not a version", {"upgrade"}, [&] { latest("v1.2/../x"); }, 1,
       "upgrade: invalid version \"1.2/../x\"\n"},
      {"redirect loop", {"upgrade"},
       [&] {
         latest("v1.7.0");
         // The route redirects to its own path, so the download never reaches the file host.
         route("/download/v1.7.0/checksums.txt", {302, "", "/download/v1.7.0/checksums.txt"});
       },
       1, "upgrade: checksums: ..."},
      {"no checksum list", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0");
         file("/download/v1.7.0/checksums.txt", {404});
       },
       1, "upgrade: checksums: HTTP 404\n"},
      {"no archive", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0");
         file("/download/v1.7.0/" + asset, {404});
       },
       1, "upgrade: download: HTTP 404\n"},
      {"asset not listed", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0");
         // Only another asset's line is listed, so the expected message reports the checksum as
         // missing rather than as a mismatch.
         file("/download/v1.7.0/checksums.txt", {200, std::string(64, 'a') + "  other.tar.gz\n"});
       },
       1, "upgrade: checksum for " + asset + " is missing\n"},
      {"other bytes than listed", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0");
         file("/download/v1.7.0/" + asset, {200, tarGz({"modpact_1.7.0"})});
       },
       1, "upgrade: checksum mismatch for " + asset + "\n"},
      {"archive over 200 MiB", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0");
         // (200u << 20) + 4096 is 209719296 zero bytes, streamed. The expected message is a
         // checksum mismatch.
         file("/download/v1.7.0/" + asset, {200, "", "", (200u << 20) + 4096});
       },
       1, "upgrade: checksum mismatch for " + asset + "\n"},
      {"not gzip", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0", tarGz({"modpact_1.7.0"}, "-cf"));
       },
       1, "upgrade: " + asset + " is not gzip-compressed\n"},
      {"no executable, only a folder and a link of its name", {"upgrade"},
       [&] {
         latest("v1.7.0");
         publish("1.7.0", tarGz({"modpact", "links"}));
       },
       1, "upgrade: archive does not contain modpact\n"},
      {"executable over 100 MiB", {"upgrade"},
       [&] {
         latest("v1.7.0");
         fs::create_directories(stage_ + "/new/big");
         // 100 << 20 is 104857600, the limit in the message. The file is one byte longer, and
         // truncate creates it without writing its contents.
         RunTool(stage_, "truncate", {"-s", std::to_string((100 << 20) + 1), stage_ + "/new/big/modpact"});
         publish("1.7.0", tarGz({"big"}));
       },
       1, "upgrade: archive entry \"big/modpact\" exceeds the read limit of 104857600 bytes\n"},
      {"version that is not plain", {"upgrade", "--to", "1.2?x"}, [&] { latest("v1.7.0"); }, 2,
       "upgrade: invalid version \"1.2?x\"\n"},
      {"word without --to", {"upgrade", "1.7.0"}, [&] { latest("v1.7.0"); }, 2, "upgrade: unknown option 1.7.0\n"},
      {"--to without a version", {"upgrade", "--to"}, [&] { latest("v1.7.0"); }, 2,
       "upgrade: --to needs a version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each case starts from empty tables, so one case's routes or files never answer the next
      // case.
      std::lock_guard<std::mutex> lock(mu_);
      routes_.clear();
      files_by_path_.clear();
    }
    const size_t before = api_.Requests().size();
    c.prepare();
    Result r = run(c.words);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    // A message ending in ... is matched by its prefix, and the full message must be exactly one
    // line ending in a newline.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Refusals with code 2, such as an unknown word, a missing version or an invalid version, must
    // fail before any request reaches the service.
    if (c.code == 2) {
      EXPECT_EQ(api_.Requests().size(), before) << "usage errors send nothing";
    }
    expectUntouched();
  }
}

TEST_F(Release, VersionCheckComparesWithTheLatestStableRelease) {
  struct Case {
    std::string tag;
    int code;
    std::string out;  // after the version line
    std::string err;
  };
  const std::string update = "update: modpact upgrade\n";
  // Three numeric parts are compared as numbers, so 1.5.10 is older than 1.6.0 and 1.10.0 is
  // newer. Leading zeros and a plus sign are accepted. Every other shape is reported as available
  // with exit code 1, including an empty tag, two or four parts, a negative part and a part too
  // large to hold.
  const std::vector<Case> cases = {
      {"v1.6.0", 0, "", "modpact 1.6.0 is current\n"},
      {"v01.6.0", 0, "", "modpact 1.6.0 is current\n"},
      {"v+1.6.0", 0, "", "modpact 1.6.0 is current\n"},
      {"1.6.0", 0, "", "modpact 1.6.0 is current\n"},
      {"v1.5.10", 0, "", "modpact 1.6.0 is current (latest stable: 1.5.10)\n"},
      {"v1.10.0", 1, "latest: 1.10.0\n" + update, "modpact 1.10.0 is available\n"},
      {"v2.0", 1, "latest: 2.0\n" + update, "modpact 2.0 is available\n"},
      {"v", 1, "latest: \n" + update, "modpact  is available\n"},
      {"v1.2", 1, "latest: 1.2\n" + update, "modpact 1.2 is available\n"},
      {"v1.2.3.4", 1, "latest: 1.2.3.4\n" + update, "modpact 1.2.3.4 is available\n"},
      {"v01.2.3", 0, "", "modpact 1.6.0 is current (latest stable: 01.2.3)\n"},
      {"v+1.2.3", 0, "", "modpact 1.6.0 is current (latest stable: +1.2.3)\n"},
      {"v+1.7.0", 1, "latest: +1.7.0\n" + update, "modpact +1.7.0 is available\n"},
      {"v1.2.-3", 1, "latest: 1.2.-3\n" + update, "modpact 1.2.-3 is available\n"},
      {"v1.99999999999999999999.0", 1, "latest: 1.99999999999999999999.0\n" + update,
       "modpact 1.99999999999999999999.0 is available\n"},
  };
  for (const auto& c : cases) {
    latest(c.tag);
    Result r = run({"version", "--check"});
    EXPECT_EQ(r.code, c.code) << c.tag;
    // The version line comes first. Whatever is left after removing the expected ending must be
    // exactly that line.
    ASSERT_TRUE(r.out.size() >= c.out.size()) << c.tag;
    EXPECT_THAT(r.out.substr(0, r.out.size() - c.out.size()), MatchesRegex(kLoopbackVersion)) << c.tag;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out) << c.tag;
    EXPECT_EQ(r.err, c.err) << c.tag;
  }
}

TEST_F(Release, VersionCheckAsksOnceWithoutCredentials) {
  latest("v1.6.0");
  // --check is given twice and both token variables are set, yet only one request is sent and it
  // carries no Authorization header.
  Result r = sb_.Run({"version", "--check", "--check"},
                     {.env = {"GH_TOKEN=secret", "GITHUB_TOKEN=secret"}, .program = link_});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto seen = api_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/releases/latest");
  EXPECT_EQ(seen[0].Get("Accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].Get("User-Agent"), "modpact/1.6.0");
  EXPECT_FALSE(seen[0].Has("Authorization"));
  EXPECT_TRUE(run({"version"}).err.empty());
  EXPECT_EQ(api_.Requests().size(), 1u) << "version without --check sends nothing";

  struct Case {
    Reply reply;
    int code;
    std::string err;
  };
  // When the release record is missing, the exit code is 0 and prereleases are mentioned. A server
  // error or a record that is not a JSON object exits with 1. In all three cases the version line
  // is still printed on standard output.
  for (const auto& c : std::vector<Case>{
           {{404}, 0, "no stable release is published; prereleases are not treated as latest\n"},
           {{500}, 1, "version check failed: GitHub returned HTTP 500\n"},
           {{200, "[]"}, 1, "version check failed: release record is not a JSON object\n"},
       }) {
    route("/api/releases/latest", c.reply);
    Result failed = run({"version", "--check"});
    EXPECT_EQ(failed.code, c.code) << c.err;
    EXPECT_THAT(failed.out, MatchesRegex(kLoopbackVersion));
    EXPECT_EQ(failed.err, c.err);
  }
}

// The build that people install from this tree: channel "source", so the
// upgrade is the clone's own build.
TEST(Upgrade, OtherChannelsAreRefused) {
  // A sandbox run without a program uses the build whose channel is source. upgrade refuses it
  // with exit code 1 and the full rebuild command. --help still exits 0 with the usage line.
  Sandbox sb;
  Result r = sb.Run({"upgrade"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "upgrade refused: channel source is managed externally; use git pull && cmake -S . -B build/release -G "
            "Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && cmake --build build/release && cmake --install "
            "build/release --prefix ~/.local in the clone it was built from\n");
  Result help = sb.Run({"upgrade", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: modpact upgrade [--to VERSION]\n"));
}

}  // namespace
}  // namespace modpact::e2e
