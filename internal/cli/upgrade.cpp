// upgrade: replaces the running executable with a published release when
// the program was installed as a plain executable; any other installation
// is left to the package manager that made it.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/cli/release.h"
#include "internal/support/archive/archive.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/version/version.h"

namespace modpact::cli {

using namespace std::chrono_literals;
using support::Errorf;
using support::Fail;

namespace detail {
namespace {

// Each download is given this fixed time limit.
constexpr support::Duration kDownloadTimeout = 30s;
// 200 << 20 is 200 MiB, the most a single downloaded body may hold.
constexpr int64_t kMaxDownload = 200 << 20;
// 100 << 20 is 100 MiB, the most the extracted executable may hold.
constexpr int64_t kMaxExecutable = 100 << 20;

}  // namespace

// Fetches a URL with the fixed timeout and size cap; only status 200 counts as success, so a 404
// becomes the error "HTTP 404", and the body is moved out to the caller.
support::Result<std::string> download(std::string_view url) {
  auto resp = releaseGet(url, {}, kDownloadTimeout, kMaxDownload);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("HTTP {}", resp->status));
  return std::move(resp->body);
}

// Finds the expected digest in a "digest name" list: lines that do not split into exactly two
// fields are skipped, and the first line naming the asset wins. The expected value is lowercased
// before it is compared with the computed digest, so an uppercase hex list still matches.
support::Status verifyChecksum(std::string_view asset, std::string_view archive, std::string_view list) {
  std::optional<std::string> want;
  for (std::string_view line : support::text::Split(list, '\n')) {
    const std::vector<std::string> fields = support::text::Fields(line);
    if (fields.size() == 2 && fields[1] == asset) {
      want = fields[0];
      break;
    }
  }
  if (!want) return Fail(Errorf("checksum for {} is missing", asset));
  // The digest without its "sha256:" label.
  const std::string got = a2a::Digest(archive).substr(7);
  if (support::text::LowerASCII(*want) != got) return Fail(Errorf("checksum mismatch for {}", asset));
  return {};
}

// The asset's suffix chooses both the archive format and the entry name: "x.zip" looks for
// "modpact.exe", anything else looks for "modpact" in a tar.
support::Result<std::string> extractBinary(std::string_view asset, std::string_view archive) {
  const bool zip = asset.ends_with(".zip");
  const std::string name = zip ? "modpact.exe" : "modpact";
  // A tar release is gzip-compressed; the reader would take a plain tar too.
  if (!zip && !archive.starts_with("\x1f\x8b")) return Fail(Errorf("{} is not gzip-compressed", asset));
  auto reader = support::archive::Reader::OpenMemory(archive, zip ? support::archive::Format::Zip
                                                                  : support::archive::Format::Tar);
  if (!reader) return Fail(reader.error());
  for (;;) {
    auto entry = reader->Next();
    if (!entry) return Fail(entry.error());
    // A null entry means the archive ended without a match.
    if (!*entry) return Fail(Errorf("archive does not contain {}", name));
    // Only a regular file is an executable: a folder or a link of the same
    // name would install an empty or a wrong file.
    if ((*entry)->type != support::archive::EntryType::Regular) continue;
    // Only the last path component is compared, so "dist/modpact" at any depth matches, and the
    // first regular match is the one read.
    if (support::path::Base((*entry)->name) != name) continue;
    return reader->ReadAll(kMaxExecutable);
  }
}

// Mode 0755 keeps the replacement executable; the temporary file is named with the
// "modpact-upgrade" prefix.
support::Status replaceExecutable(std::string_view path, std::string_view bytes) {
  return support::WriteFileAtomic(path, bytes, 0755, {".modpact-upgrade-", ""});
}

// Resolving /proc/self/exe follows links, so the real file is replaced rather than a symlink
// pointing at it.
support::Result<std::string> executablePath() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) {
    return Fail(support::PathError("realpath", "/proc/self/exe", errno));
  }
  return std::string(resolved);
}

}  // namespace detail

// --to takes a value; giving the flag with no value is reported with this message.
constexpr Option kUpgrade[] = {{.name = "--to", .kind = OptionKind::Value, .missing = "--to needs a version"}};
constexpr OptionTable kUpgradeOptions{.command = "upgrade", .options = kUpgrade, .positionals = Positionals::None};

// Exit codes are 2 for bad arguments, 1 for any refusal or failure, and 0 when the upgrade
// succeeds or nothing needs doing.
int App::upgrade(const std::vector<std::string>& args) {
  auto opts = Read<kUpgradeOptions>(args, *Err);
  if (!opts) return 2;
  std::string to = opts->Value<"--to">().value_or("");
  // "v1.2.3" and "1.2.3" name the same release.
  if (to.starts_with('v')) to.erase(0, 1);
  // The version goes into the addresses asked for.
  if (!to.empty() && !detail::plainVersion(to)) {
    support::Print(*Err, "upgrade: invalid version {}\n", support::text::Quote(to));
    return 2;
  }

  const version::Info& info = version::Current();
  // The channel is checked before any network request is made.
  if (info.Channel != "binary") {
    support::Print(*Err, "upgrade refused: channel {} is managed externally; use {}\n", info.Channel,
                   detail::updateCommand(info.Channel));
    return 1;
  }

  // For example, --to 1.2.3 requests "tags/v1.2.3"; no --to requests "latest".
  auto release = detail::getRelease(to.empty() ? "latest" : "tags/v" + to);
  if (!release) {
    support::Print(*Err, "upgrade: {}\n", release.error());
    return 1;
  }
  std::string_view tag = release->tag;
  if (tag.starts_with('v')) tag.remove_prefix(1);
  // The tag comes from the server and is checked again, since it goes into the asset name and the
  // download URL.
  if (!detail::plainVersion(tag)) {
    support::Print(*Err, "upgrade: invalid version {}\n", support::text::Quote(tag));
    return 1;
  }
  if (tag == info.Version) {
    support::Print(*Err, "modpact {} is already installed\n", info.Version);
    return 0;
  }
  // Without --to only a newer release replaces this one.
  if (to.empty()) {
    // A positive order means the installed version is ahead of the fetched one. Versions that
    // cannot be compared fall through to the upgrade, and --to skips this check, so it can also
    // downgrade.
    const detail::Order cmp = detail::compareCoreVersions(info.Version, tag);
    if (cmp.comparable && cmp.order > 0) {
      support::Print(*Err, "modpact {} is current (latest stable: {})\n", info.Version, tag);
      return 0;
    }
  }

  // For platform "linux/amd64" and tag 1.2.3 the asset is "modpact_1.2.3_linux_amd64.tar.gz"; a
  // "windows/" platform gets ".zip" instead.
  const std::string_view platform = info.Platform;
  const size_t slash = platform.find('/');
  const std::string asset = fmt::format("modpact_{}_{}_{}.{}", tag, platform.substr(0, slash),
                                        platform.substr(slash + 1), platform.starts_with("windows/") ? "zip" : "tar.gz");
  const std::string base = version::Release().DownloadBase;
  if (base.empty()) {
    support::Print(*Err, "upgrade: checksums: release downloads are not configured in this build\n");
    return 1;
  }
  // For example "base/v1.2.3/", which both file names are appended to.
  const std::string folder = fmt::format("{}/v{}/", base, tag);
  // The small checksum list is fetched first, so a missing list fails before the large archive is
  // downloaded.
  auto checksums = detail::download(folder + "checksums.txt");
  if (!checksums) {
    support::Print(*Err, "upgrade: checksums: {}\n", checksums.error());
    return 1;
  }
  auto archive = detail::download(folder + asset);
  if (!archive) {
    support::Print(*Err, "upgrade: download: {}\n", archive.error());
    return 1;
  }
  // Verification comes before extraction, so unverified bytes are never unpacked.
  if (auto st = detail::verifyChecksum(asset, *archive, *checksums); !st) {
    support::Print(*Err, "upgrade: {}\n", st.error());
    return 1;
  }
  auto binary = detail::extractBinary(asset, *archive);
  if (!binary) {
    support::Print(*Err, "upgrade: {}\n", binary.error());
    return 1;
  }
  auto exe = detail::executablePath();
  if (!exe) {
    support::Print(*Err, "upgrade: executable: {}\n", exe.error());
    return 1;
  }
  if (auto st = detail::replaceExecutable(*exe, *binary); !st) {
    // A temporary-file error is printed as it stands; any other failure gets the "atomic
    // replacement failed" prefix.
    if (st.error().As<support::TempFileError>() != nullptr) {
      support::Print(*Err, "upgrade: {}\n", st.error());
    } else {
      support::Print(*Err, "upgrade: atomic replacement failed: {}\n", st.error());
    }
    return 1;
  }

  support::Print(*Err, "upgraded modpact {} -> {}\n", info.Version, tag);
  // The release notes go to Out, trimmed, and only when they are not empty; the status line goes
  // to Err.
  const std::string_view notes = support::text::TrimSpace(release->body);
  if (!notes.empty()) support::Print(*Out, "{}\n", notes);
  return 0;
}

}  // namespace modpact::cli
