// The steps of `version --check` and `upgrade`: asking the release service,
// comparing versions, downloading and checking a release, and putting the
// new executable in place of the running one.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http/http.h"

namespace modpact::cli::detail {

// The part of a release record that is read.
struct GitHubRelease {
  std::string tag;   // "tag_name", such as v1.7.0
  std::string body;  // the release notes
};

// The payload of getRelease's error when "latest" names no release.
struct NoStableRelease : support::ErrorPayload {};

// getRelease asks the release service for a release: "latest", or "tags/v"
// and a version. No stable release is the error "no stable release is
// published" (with the NoStableRelease payload); any status but 200 is
// "GitHub returned HTTP %d".
support::Result<GitHubRelease> getRelease(std::string_view ref);

// The order of two versions of three numbers (-1, 0, 1), and whether both
// have that form: exactly three non-negative base-10 integers, each with
// optional leading zeros and one optional sign.
struct Order {
  int order = 0;
  bool comparable = false;
};
Order compareCoreVersions(std::string_view a, std::string_view b);

// The text that tells a user of an installation channel how to update.
std::string updateCommand(std::string_view channel);

// Whether a version may stand in a release address: letters, digits, ".",
// "-" and "+", at least one of them.
bool plainVersion(std::string_view version);

// releaseGet sends a GET to a release address, following redirects, with
// its own time-out and no credentials, reading at most limit bytes of the
// body. Only https:// addresses are used, and plain http:// to a loopback
// host; a redirect elsewhere fails and its body is dropped.
support::Result<support::http::Response> releaseGet(std::string_view url, support::http::Headers headers,
                                                    support::Duration timeout, int64_t limit);

// download reads a release file: the body of a 200 reply, at most 200 MiB
// (nothing beyond is read); another status fails with "HTTP %d".
support::Result<std::string> download(std::string_view url);

// verifyChecksum checks the archive against the SHA-256 that the checksum
// list gives for the asset name.
support::Status verifyChecksum(std::string_view asset, std::string_view archive, std::string_view list);

// extractBinary takes the executable out of a release archive: "modpact"
// from a gzip-compressed tar, "modpact.exe" from a zip (an asset name
// ending in ".zip"); only a regular file counts, of at most 100 MiB.
support::Result<std::string> extractBinary(std::string_view asset, std::string_view archive);

// replaceExecutable puts the bytes in place of the file at path (links
// already resolved) in one rename, through a temporary file
// ".modpact-upgrade-*" beside it with mode 0755, flushed to disk first. An
// error that carries support::TempFileError left the file untouched before
// anything was written.
support::Status replaceExecutable(std::string_view path, std::string_view bytes);

// The path of the running executable with its links resolved.
support::Result<std::string> executablePath();

}  // namespace modpact::cli::detail
