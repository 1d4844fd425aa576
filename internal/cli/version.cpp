// version: the build metadata and, with --check, how the running release
// compares with the latest stable one. The release queries that upgrade
// shares live here too.
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/card.h"
#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/cli/release.h"
#include "internal/support/json/json.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"
#include "internal/version/version.h"

namespace modpact::cli {

using namespace std::chrono_literals;
using support::Errorf;
using support::Fail;

namespace detail {
namespace {

// Release queries get a 10-second limit and a body limit of 1 MiB, separate from any command
// deadline.
constexpr support::Duration kQueryTimeout = 10s;
constexpr int64_t kMaxReleaseRecord = 1 << 20;

// Release addresses carry code: they are used over TLS only, but for a
// loopback host, which the tests serve in the clear.
bool secureLocation(std::string_view address) {
  auto u = support::url::Parse(address);
  if (!u) return false;
  if (u->Scheme == "https") return true;
  // A URL that does not parse is refused. https is accepted for any host; plain http is accepted
  // only for a loopback host.
  return u->Scheme == "http" && a2a::IsLoopbackHost(u->Hostname());
}

// One base-10 part of a core version as the platform's integer reader takes
// it: one optional sign, then digits only, within the 64-bit range.
std::optional<int64_t> versionPart(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // One sign only: the reader below would take a second one.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  int64_t v = 0;
  // The whole part must be consumed. A value beyond the int64 range makes from_chars report an
  // error, which is refused too.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // "-0" is zero, not negative.
  if (negative && v != 0) return std::nullopt;
  return v;
}

std::optional<std::vector<int64_t>> coreVersion(std::string_view v) {
  std::vector<int64_t> parts;
  for (size_t start = 0;;) {
    const size_t dot = v.find('.', start);
    auto part = versionPart(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  return parts;
}

}  // namespace

support::Result<support::http::Response> releaseGet(std::string_view url, support::http::Headers headers,
                                                    support::Duration timeout, int64_t limit) {
  // The check runs before the request and again on the effective URL, since a redirect may lead to
  // a refused location.
  if (!secureLocation(url)) {
    return Fail(Errorf("refusing {}: release files are fetched over https only", support::text::Quote(url)));
  }
  support::http::Request req;
  req.url = std::string(url);
  req.headers = std::move(headers);
  req.timeout = timeout;
  req.maxBodyBytes = limit;
  // The body is cut at the limit, and the parser below reads the first JSON value from what
  // remains.
  req.cutBody = true;
  // The release limits stand on their own, apart from the command deadline.
  auto resp = environmentHTTPClient()->Do(support::Context::Background(), req);
  if (!resp) return Fail(resp.error());
  if (!secureLocation(resp->effectiveURL)) {
    return Fail(Errorf("refusing the redirect to {}: release files are fetched over https only",
                       support::text::Quote(resp->effectiveURL)));
  }
  return resp;
}

support::Result<GitHubRelease> getRelease(std::string_view ref) {
  const version::ReleaseSettings& settings = version::Release();
  // An empty base fails before any network access.
  if (settings.APIBase.empty()) return Fail("release service is not configured in this build");
  auto resp = releaseGet(settings.APIBase + "/" + std::string(ref), {{"Accept", "application/vnd.github+json"}},
                         kQueryTimeout, kMaxReleaseRecord);
  if (!resp) return Fail(resp.error());
  // Only a 404 for "latest" becomes NoStableRelease, which version reports with exit code 0. A 404
  // for any other ref is an HTTP error.
  if (resp->status == 404 && ref == "latest") {
    return Fail(support::Error::WithPayload("no stable release is published", NoStableRelease{}));
  }
  if (resp->status != 200) return Fail(Errorf("GitHub returned HTTP {}", resp->status));

  // The record is the first JSON value of at most 1 MiB of the reply.
  auto first = support::json::ParseFirst(resp->body);
  if (!first) return Fail(support::Error::Wrap("release record", first.error()));
  const support::json::Value& record = first->value;
  if (!record.is_object()) return Fail("release record is not a JSON object");
  GitHubRelease out;
  // A missing or null field stays empty, and a value of any other non-string type fails. An empty
  // tag is then refused.
  for (auto [key, field] : {std::pair{"tag_name", &out.tag}, std::pair{"body", &out.body}}) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) continue;
    if (!it->is_string()) return Fail(Errorf("release record: {} is not a string", key));
    *field = it->get<std::string>();
  }
  if (out.tag.empty()) return Fail("release record has no tag_name");
  return out;
}

Order compareCoreVersions(std::string_view a, std::string_view b) {
  auto x = coreVersion(a), y = coreVersion(b);
  if (!x || !y) return {};
  for (size_t i = 0; i < 3; ++i) {
    // Parts compare as numbers, not text: "1.10.0" against "1.9.3" gives 1, because 10 exceeds 9.
    if ((*x)[i] != (*y)[i]) return {(*x)[i] < (*y)[i] ? -1 : 1, true};
  }
  return {0, true};
}

std::string updateCommand(std::string_view channel) {
  static constexpr std::pair<std::string_view, std::string_view> kCommands[] = {
      {"npm", "npm install -g modpact@latest"},
      {"rpm", "sudo dnf upgrade modpact"},
      {"apk", "sudo apk upgrade modpact"},
      {"deb", "sudo apt update && sudo apt install modpact"},
      {"brew", "brew upgrade modpact"},
      {"pypi", "uv tool upgrade modpact (or pipx upgrade modpact)"},
      {"scoop", "scoop update modpact"},
      {"binary", "modpact upgrade"},
  };
  // Known channels map to fixed commands. "docker" names the build's image; any other channel gets
  // the build's source-install text.
  for (const auto& [name, command] : kCommands) {
    if (name == channel) return std::string(command);
  }
  const version::ReleaseSettings& settings = version::Release();
  if (channel == "docker") return "pull a newer " + settings.Image + " tag and rebuild the image";
  return settings.SourceInstall;
}

bool plainVersion(std::string_view version) {
  if (version.empty()) return false;
  // Accepts only a non-empty run of ASCII letters, digits, '.', '-' and '+'.
  for (char c : version) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace detail

constexpr Option kVersion[] = {{.name = "--check"}};
constexpr OptionTable kVersionOptions{.command = "version", .options = kVersion, .positionals = Positionals::None};

int App::version(const std::vector<std::string>& args) {
  auto opts = Read<kVersionOptions>(args, *Err);
  // Read reports bad options on Err; the exit code is 2.
  if (!opts) return 2;
  bool check = opts->Flag<"--check">();

  const version::Info& info = version::Current();
  // The build line always goes to Out, with or without --check.
  support::Print(*Out, "modpact {} ({}, {}, channel={})\n", info.Version, info.Commit, info.Platform, info.Channel);
  if (!check) return 0;

  auto latest = detail::getRelease("latest");
  if (!latest) {
    if (latest.error().As<detail::NoStableRelease>() != nullptr) {
      support::Print(*Err, "no stable release is published; prereleases are not treated as latest\n");
      return 0;
    }
    support::Print(*Err, "version check failed: {}\n", latest.error());
    return 1;
  }
  std::string_view tag = latest->tag;
  // A tag such as "v1.4.0" is compared as "1.4.0".
  if (tag.starts_with('v')) tag.remove_prefix(1);
  const detail::Order cmp = detail::compareCoreVersions(info.Version, tag);
  // An uncomparable pair, such as a running version that is not three numeric parts, counts as an
  // update. Running "1.3.9" against "1.4.0" gives -1, so the latest tag and update command go to
  // Out and the exit code is 1.
  if (!cmp.comparable || cmp.order < 0) {
    support::Print(*Out, "latest: {}\nupdate: {}\n", tag, detail::updateCommand(info.Channel));
    support::Print(*Err, "modpact {} is available\n", tag);
    return 1;
  }
  if (cmp.order == 0) {
    support::Print(*Err, "modpact {} is current\n", info.Version);
  } else {
    support::Print(*Err, "modpact {} is current (latest stable: {})\n", info.Version, tag);
  }
  return 0;
}

}  // namespace modpact::cli
