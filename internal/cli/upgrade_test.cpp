// The release steps of version --check and upgrade, each on real data:
// checksum lists made by sha256sum, archives made by tar, gzip and Python's
// zipfile, loopback servers for the requests.
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/cli/app.h"
#include "internal/cli/release.h"
#include "internal/support/archive/archive.h"
#include "internal/support/file.h"
#include "internal/testing/http.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ReadFile;
using testkit::RunTool;
using testkit::TempDir;
using testkit::WriteFile;

// Each pair is read as exactly three dot-separated integers, and order is checked only where
// comparable is true, so the order column of the refused rows is never looked at. The rows fix the
// edge cases. Leading zeros and one leading plus sign are accepted, and minus zero counts as zero.
// Any other sign, an empty field, a fourth field, a suffix, surrounding space or a field past
// 9223372036854775807 (the largest signed 64-bit value) makes the pair not comparable. The field
// is not wrapped into a small number.
TEST(CompareCoreVersions, ThreeNumbersOrNotComparable) {
  struct Case {
    std::string a, b;
    // Sign of a against b, compared field by field as numbers, not text. For example, 1.10.0
    // against 1.9.3 gives 1 because 10 > 9, though "1" < "9" as characters.
    int order;
    bool comparable;
  };
  for (const auto& c : std::vector<Case>{
           {"1.6.0", "1.6.0", 0, true},
           {"1.10.0", "1.9.3", 1, true},
           {"1.9.3", "1.10.0", -1, true},
           {"1.6.0", "01.6.000", 0, true},
           {"1.6.0", "+1.6.0", 0, true},
           {"1.6.0", "1.-0.0", 1, true},  // minus zero is zero
           {"2.0.0", "1.99.99", 1, true},
           {"1.6.0", "2.0", 0, false},
           {"1.6.0", "", 0, false},
           {"1.6.0", "1.2.3.4", 0, false},
           {"1.6.0", "1.2.-3", 0, false},
           {"1.6.0", "1..3", 0, false},
           {"1.6.0", "1.2.3-rc1", 0, false},
           {"1.6.0", "1.+.3", 0, false},
           {"1.6.0", "1.++2.3", 0, false},
           {"1.6.0", "1.+-2.3", 0, false},
           {"1.6.0", "1.-+0.3", 0, false},
           {"1.6.0", "1.9223372036854775807.0", -1, true},
           {"1.6.0", "1.9223372036854775808.0", 0, false},
           {"1.6.0", " 1.6.0", 0, false},
           {"1.6.0-dev", "1.6.0", 0, false},
       }) {
    const detail::Order got = detail::compareCoreVersions(c.a, c.b);
    EXPECT_EQ(got.comparable, c.comparable) << c.a << " " << c.b;
    // A refused pair has no meaningful order, so only the comparable flag is checked for it.
    if (c.comparable) {
      EXPECT_EQ(got.order, c.order) << c.a << " " << c.b;
    }
  }
}

// Each install channel maps to the command a user runs to upgrade. An empty channel gets the same
// source-build instruction as "source", and only "binary" names the tool's own upgrade command.
TEST(UpdateCommand, EveryChannel) {
  // A build from source is upgraded where it was built.
  const std::string kSourceInstall =
      "git pull && cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && "
      "cmake --build build/release && cmake --install build/release --prefix ~/.local in the clone it was built from";
  for (const auto& [channel, want] : std::vector<std::pair<std::string, std::string>>{
           {"npm", "npm install -g modpact@latest"},
           {"rpm", "sudo dnf upgrade modpact"},
           {"apk", "sudo apk upgrade modpact"},
           {"deb", "sudo apt update && sudo apt install modpact"},
           {"brew", "brew upgrade modpact"},
           {"pypi", "uv tool upgrade modpact (or pipx upgrade modpact)"},
           {"scoop", "scoop update modpact"},
           {"binary", "modpact upgrade"},
           {"docker", "pull a newer modpact tag and rebuild the image"},
           {"source", kSourceInstall},
           {"", kSourceInstall},
       }) {
    EXPECT_EQ(detail::updateCommand(channel), want) << channel;
  }
}

// The accepted cases include a pre-release and build suffix and a leading capital letter. Each
// refused case is empty, or holds a path separator, a query or fragment mark, a space, a percent
// escape or a line feed.
TEST(PlainVersion, OnlyWhatAnAddressCarriesSafely) {
  for (const char* ok : {"1.2.0", "1.2.0-rc.1+build.5", "V2"}) EXPECT_TRUE(detail::plainVersion(ok)) << ok;
  for (const char* bad : {"", "1.2/../x", "1.2?x", "1.2#x", "1.2 x", "1.2%2f", "1.2\n"}) {
    EXPECT_FALSE(detail::plainVersion(bad)) << bad;
  }
}

// Each test gets its own temporary folder. asset_ ends in .tar.gz, and extractBinary reads the
// archive by the asset name's kind, as the zip test below shows with a .zip name.
class ReleaseFiles : public ::testing::Test {
 protected:
  TempDir tmp_{"modpact-release-test-"};
  const std::string asset_ = "modpact_1.7.0_linux_amd64.tar.gz";

  // The checksum line that sha256sum writes for the content under the name.
  std::string sha256sum(const std::string& name, const std::string& content, bool binaryMode = false) {
    // The file is written inside tmp_ and sha256sum runs there, so the line names the bare file
    // name, as a release checksum list does.
    WriteFile(tmp_ / name, content);
    std::vector<std::string> args;
    // With -b, sha256sum marks the name with a leading star, giving "digest *name" instead of two
    // spaces.
    if (binaryMode) args.push_back("-b");
    args.push_back(name);
    return RunTool(tmp_.path(), "sha256sum", args);
  }

  // A gzip-compressed tar of the staging folder's entries, in the order given.
  std::string tarGz(const std::vector<std::string>& entries) {
    // -C makes tar store entries by their path under stage. Every call overwrites out.tar.gz, so
    // the bytes are read back before the next call.
    std::vector<std::string> args = {"-czf", tmp_ / "out.tar.gz", "-C", tmp_ / "stage"};
    args.insert(args.end(), entries.begin(), entries.end());
    RunTool(tmp_.path(), "tar", args);
    return ReadFile(tmp_ / "out.tar.gz");
  }
};

TEST_F(ReleaseFiles, VerifyChecksumTakesTheFirstLineOfTwoFieldsNamingTheAsset) {
  const std::string archive = "archive bytes";
  const std::string line = sha256sum(asset_, archive);  // "digest  name\n"
  // A hex SHA-256 digest is 64 characters, so the first 64 characters of the line are the digest
  // alone.
  const std::string digest = line.substr(0, 64);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string star = sha256sum(asset_, archive, true);  // "digest *name\n"
  // A digest of the right length that differs from the archive's real digest, used to force a
  // mismatch.
  const std::string other = std::string(64, '0');

  struct Case {
    std::string name;
    std::string list;
    std::string want;  // empty: verified
  };
  const std::string missing = "checksum for " + asset_ + " is missing";
  const std::string mismatch = "checksum mismatch for " + asset_;
  // The rows show the parsing rules. Lines split on line feeds with a trailing carriage return
  // dropped, fields split on spaces or tabs, and hex compared without regard to case. Only a line
  // of exactly two fields whose second is the asset name counts, so star-marked names and third
  // fields are passed over as if absent. The first counting line decides: a later correct line
  // does not rescue an earlier mismatch.
  for (const auto& c : std::vector<Case>{
           {"as sha256sum writes it", "aaa  other.zip\n" + line, ""},
           {"capital digest", upper + "  " + asset_ + "\n", ""},
           {"CRLF lines", "x  y\r\n" + digest + "  " + asset_ + "\r\n", ""},
           {"no final line feed", digest + "\t" + asset_, ""},
           {"binary-mode star", star, missing},
           {"third field", digest + "  " + asset_ + "  extra\n", missing},
           {"absent", "x  y\n", missing},
           {"empty list", "", missing},
           {"first naming line wins", other + "  " + asset_ + "\n" + line, mismatch},
           {"a skipped star line does not count", other + " *" + asset_ + "\n" + line, ""},
       }) {
    // An empty error text stands for a verified archive.
    auto st = detail::verifyChecksum(asset_, archive, c.list);
    EXPECT_EQ(st ? "" : st.error().Text(), c.want) << c.name;
  }
}

// Entry order decides. The folder named like the executable and the symlink come first in the
// archive and are skipped. dist/modpact is the first regular file with that last path component,
// so it is taken over later/modpact.
TEST_F(ReleaseFiles, ExtractBinaryTakesTheFirstRegularFileOfItsName) {
  WriteFile(tmp_ / "stage/modpact/notes.txt", "a folder named like the executable\n");
  WriteFile(tmp_ / "stage/dist/modpact", "#!/bin/sh\necho new\n", true);
  WriteFile(tmp_ / "stage/later/modpact", "second\n");
  fs::create_directories(tmp_ / "stage/link");
  fs::create_symlink("../dist/modpact", tmp_ / "stage/link/modpact");
  // Entries are archived in this order, which puts the folder and the link ahead of both real
  // files.
  auto got = detail::extractBinary(asset_, tarGz({"modpact", "link", "dist", "later"}));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "#!/bin/sh\necho new\n");

  struct Case {
    std::string name;
    std::vector<std::string> entries;
    std::string want;
  };
  // An archive holding only a folder and a link, or only files of other names, yields the same
  // "does not contain" error.
  for (const auto& c : std::vector<Case>{
           {"only a folder and a link", {"modpact", "link"}, "archive does not contain modpact"},
           {"another name", {"modpact/notes.txt"}, "archive does not contain modpact"},
       }) {
    auto r = detail::extractBinary(asset_, tarGz(c.entries));
    EXPECT_EQ(r ? "extracted" : r.error().Text(), c.want) << c.name;
  }

  // Plain tar and other bytes are not a release archive.
  RunTool(tmp_.path(), "tar", {"-cf", tmp_ / "plain.tar", "-C", tmp_ / "stage", "dist"});
  for (const std::string& bytes : {ReadFile(tmp_ / "plain.tar"), std::string("not an archive")}) {
    auto r = detail::extractBinary(asset_, bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), asset_ + " is not gzip-compressed");
  }
  // The two gzip magic bytes followed by garbage pass the format check but cannot be decompressed;
  // only the failure is checked, not its text.
  auto damaged = detail::extractBinary(asset_, std::string("\x1f\x8b") + "damaged");
  EXPECT_FALSE(damaged);
}

// The limit is 100 << 20 = 104857600 bytes and inclusive. One byte more fails, exactly the limit
// passes. truncate makes sparse files, so the archives stay small while the entry is large.
TEST_F(ReleaseFiles, ExtractBinaryRefusesAnExecutableOverItsLimit) {
  // A sparse file of 100 MiB and one byte: a small archive, a large entry.
  fs::create_directories(tmp_ / "stage");
  // 104857600 + 1 = 104857601 bytes, one over the limit.
  RunTool(tmp_.path(), "truncate", {"-s", std::to_string((100 << 20) + 1), tmp_ / "stage/modpact"});
  auto r = detail::extractBinary(asset_, tarGz({"modpact"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive entry \"modpact\" exceeds the read limit of 104857600 bytes");
  // The refusal is found as a support::archive::LimitError through As, not only through its text.
  EXPECT_NE(r.error().As<support::archive::LimitError>(), nullptr);

  RunTool(tmp_.path(), "truncate", {"-s", std::to_string(100 << 20), tmp_ / "stage/modpact"});
  auto exact = detail::extractBinary(asset_, tarGz({"modpact"}));
  ASSERT_TRUE(exact) << exact.error().Text();
  EXPECT_EQ(exact->size(), size_t{100 << 20});
}

TEST_F(ReleaseFiles, ExtractBinaryReadsZipForZipAssets) {
  RunTool(tmp_.path(), "python3",
          {"-c",
           "import zipfile, sys\n"
           "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
           "z.writestr(zipfile.ZipInfo('modpact.exe/'), '')\n"
           "z.writestr('modpact_1.7.0_windows_amd64/modpact.exe', 'MZ new')\n"
           "z.writestr('modpact', 'not this one')\n"
           "z.close()\n",
           tmp_ / "a.zip"});
  auto got = detail::extractBinary("modpact_1.7.0_windows_amd64.zip", ReadFile(tmp_ / "a.zip"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "MZ new");
  // Bytes that are not a zip fail for a .zip asset name.
  auto none = detail::extractBinary("modpact_1.7.0_windows_amd64.zip", "not a zip");
  EXPECT_FALSE(none);
}

// The names in a folder that an upgrade may leave behind.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".modpact-upgrade-")) out.push_back(e.path().filename());
  }
  return out;
}

// The new bytes replace the target in one rename from a temporary file beside it. The result gets
// mode 0755 whatever the old mode was, 0700 here.
TEST(ReplaceExecutable, OneRenameWithModeAndNothingLeft) {
  TempDir dir;
  const std::string exe = dir.Write("bin/modpact", "old", true);
  ::chmod(exe.c_str(), 0700);
  ASSERT_TRUE(detail::replaceExecutable(exe, "new"));
  EXPECT_EQ(ReadFile(exe), "new");
  EXPECT_EQ(testkit::ModeOf(exe), 0755u);
  EXPECT_TRUE(leftovers(dir / "bin").empty());

  // Renaming over a folder fails after the temporary file was made; making
  // the temporary file fails in a missing folder. Either way nothing is left.
  fs::create_directories(dir / "bin/busy/inside");
  // The target is a non-empty folder. The temporary file is made, the rename fails, and the error
  // is not a TempFileError.
  auto rename = detail::replaceExecutable(dir / "bin/busy", "new");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().As<support::TempFileError>(), nullptr);
  // The parent folder is missing, so creating the temporary file fails with a TempFileError. Its
  // text shows the temporary path is placed in the target's own folder.
  auto temp = detail::replaceExecutable(dir / "missing/modpact", "new");
  ASSERT_FALSE(temp);
  EXPECT_NE(temp.error().As<support::TempFileError>(), nullptr);
  EXPECT_TRUE(temp.error().Text().starts_with("open " + dir.path() + "/missing/.modpact-upgrade-")) << temp.error().Text();
  EXPECT_TRUE(leftovers(dir / "bin").empty());
  // The failed attempts left the earlier replaced executable untouched.
  EXPECT_EQ(ReadFile(exe), "new");
}

// The path is compared with the canonical /proc/self/exe, so it must be absolute with links
// resolved; this relies on Linux procfs.
TEST(ExecutablePath, IsTheTestBinaryItself) {
  auto p = detail::executablePath();
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(fs::path(*p), fs::canonical("/proc/self/exe"));
  EXPECT_TRUE(p->starts_with("/"));
}

TEST(ReleaseGet, HttpsOnlyButLoopback) {
  testkit::HttpServer srv;
  srv.Server().Get("/file", [&](const httplib::Request& r, httplib::Response& w) {
    srv.Record(r);
    w.set_content("bytes", "application/octet-stream");
  });
  srv.Server().Get("/missing", [](const httplib::Request&, httplib::Response& w) { w.status = 404; });
  srv.Server().Get("/loop", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/loop"); });
  // Another loopback address that is not a loopback name: a host elsewhere
  // as far as the address goes, reachable for the test.
  httplib::Server elsewhere;
  elsewhere.Get("/file", [](const httplib::Request&, httplib::Response& w) { w.set_content("bytes", "text/plain"); });
  const int port = elsewhere.bind_to_any_port("127.0.0.2");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until stop(), so it runs on its own thread and is joined at the end.
  std::thread serving([&] { elsewhere.listen_after_bind(); });
  const std::string away = "http://127.0.0.2:" + std::to_string(port) + "/file";
  srv.Server().Get("/away", [&](const httplib::Request&, httplib::Response& w) { w.set_redirect(away); });
  srv.Start();

  // Plain http is allowed here because the test server listens on a loopback name.
  auto ok = detail::download(srv.URL("/file"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "bytes");
  const auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // Requests identify the tool and version in User-Agent and send no Authorization header.
  EXPECT_EQ(seen[0].Get("User-Agent"), "modpact/1.6.0");
  EXPECT_FALSE(seen[0].Has("Authorization"));

  auto notFound = detail::download(srv.URL("/missing"));
  // A non-success status becomes the error text "HTTP 404".
  EXPECT_EQ(notFound ? "" : notFound.error().Text(), "HTTP 404");
  // A redirect to itself repeats until the redirect limit, and the error mentions redirects.
  auto loop = detail::download(srv.URL("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().Text().find("redirects"), std::string::npos) << loop.error().Text();

  // Each address is refused before any request. The first is http to a loopback address that is
  // not a loopback name, the second uses a non-http scheme, and the third is http to a remote
  // host.
  for (const std::string& url : {away, std::string("ftp://127.0.0.1/x"), std::string("http://example.com/x")}) {
    auto refused = detail::download(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().Text(),
              "refusing \"" + url + "\": release files are fetched over https only");
  }
  // A redirect target is checked by the same rule, and it gets its own message that names the
  // redirect.
  auto redirected = detail::download(srv.URL("/away"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().Text(),
            "refusing the redirect to \"" + away + "\": release files are fetched over https only");
  elsewhere.stop();
  serving.join();
}

// This build knows no release service: the check fails as it must, and an
// upgrade of a channel other than "binary" is refused before any request.
TEST(Commands, WithoutAReleaseService) {
  // The expected refusal names the channel and repeats the source entry of updateCommand, ending
  // with a line feed.
  const std::string kRefused =
      "upgrade refused: channel source is managed externally; use git pull && cmake -S . -B build/release -G Ninja "
      "-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF && cmake --build build/release && cmake --install build/release "
      "--prefix ~/.local in the clone it was built from\n";
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
    std::string err;
  };
  // Invocation errors exit 2 and are caught before the channel is considered; well-formed
  // arguments exit 1 with the refusal. Only the last --to value is checked, so an invalid value
  // followed by a valid one is accepted, while a lone "1.2?x" is not. A bare version or --check is
  // an unknown option here.
  for (const auto& c : std::vector<Case>{
           {{"upgrade"}, 1, "",
            kRefused},
           {{"upgrade", "--to", "v1.2.0", "--to", "1.3.0"}, 1, "",
            kRefused},
           {{"upgrade", "1.2.0"}, 2, "", "upgrade: unknown option 1.2.0\n"},
           {{"upgrade", "--to"}, 2, "", "upgrade: --to needs a version\n"},
           {{"upgrade", "--to", "1.0.0", "--check"}, 2, "", "upgrade: unknown option --check\n"},
           {{"upgrade", "--to", "1.2/../x"}, 2, "", "upgrade: invalid version \"1.2/../x\"\n"},
           {{"upgrade", "--to", "1.2?x"}, 2, "", "upgrade: invalid version \"1.2?x\"\n"},
           {{"upgrade", "--to", "1.2#x", "--to", "1.2.0"}, 1, "",
            kRefused},
       }) {
    // Each case uses a fresh App whose output streams are captured, so no state carries between
    // cases.
    std::ostringstream out, err;
    App app;
    app.Out = &out;
    app.Err = &err;
    EXPECT_EQ(app.Run(c.words), c.code) << c.err;
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace modpact::cli
