// Key sets of card signatures: fetched from their jku, cached below the
// repository's state folder so that checks run offline and do not fetch on
// every run, and read back from the cache when a fetch fails.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/a2a/detail.h"
#include "internal/remotehttp/remotehttp.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/url/url.h"

namespace modpact::a2a::detail {

using support::Duration;
using support::Error;
using support::Errorf;
using support::Fail;

namespace {

constexpr Duration kDefaultMaxAge = std::chrono::hours(24);

// The time since the file was last written, zero when that lies in the
// future; nothing when no file is there.
std::optional<Duration> ageOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const Duration age = std::chrono::duration_cast<Duration>(std::chrono::system_clock::now() - written);
  return age < Duration::zero() ? Duration::zero() : age;
}

// A cache file is never larger than a fetched key set may be, and anything
// but a regular file there is not read.
support::Result<std::string> readCache(const std::string& path) {
  return support::ReadFileLimited(path, static_cast<size_t>(MaxJWKSBytes));
}

// One GET of the key set, bounded by its own time-out and by the command's
// context, whichever ends first.
support::Result<std::string> fetchJWKS(std::string_view jku, const VerifyOptions& opts) {
  const std::shared_ptr<support::http::Client> client = opts.Client ? opts.Client : CardClient();
  support::http::Request req;
  req.url = std::string(jku);
  req.timeout = CardRequestTimeout;
  req.maxBodyBytes = MaxJWKSBytes + 1;
  req.cutBody = true;
  auto resp = client->Do(opts.Ctx, req);
  if (!resp) return Fail(resp.error());
  // A key set that travelled in the clear could have been swapped, so a
  // redirect may not lead to plain HTTP off loopback.
  if (clearTextElsewhere(resp->effectiveURL)) {
    return Fail(Errorf("redirected to {}: jku must use HTTPS except on loopback", resp->effectiveURL));
  }
  if (resp->status != 200) return Fail(Error(remotehttp::ErrorResponse(*resp)));
  if (resp->body.size() > static_cast<size_t>(MaxJWKSBytes)) return Fail(Errorf("JWKS exceeds {} bytes", MaxJWKSBytes));
  return std::move(resp->body);
}

}  // namespace

std::string jwksCacheFile(std::string_view root, std::string_view jku) {
  std::string name;
  for (unsigned char c : sha256(jku)) name += fmt::format("{:02x}", c);
  return support::path::Join(root, ".modpact", "jwks", name + ".json");
}

support::Result<Card> parseJWKS(std::string_view bytes) {
  auto set = support::json::Parse(bytes);
  if (!set) return Fail(Error::Wrap("invalid JWKS", set.error()));
  if (set->is_null()) *set = Card::object();
  if (!set->is_object()) return Fail(Errorf("invalid JWKS: key set is a JSON {}, not an object", set->type_name()));
  const Card* keys = member(*set, "keys");
  if (keys == nullptr || !keys->is_array()) return Fail("invalid JWKS: keys must be an array");
  return set;
}

support::Status writeCache(const std::string& path, std::string_view bytes) {
  if (auto st = support::MkdirAll(support::path::Dir(path), 0755); !st) return st;
  return support::WriteFileAtomic(path, bytes, 0644);
}

support::Result<KeySet> readJWKS(std::string_view jku, const VerifyOptions& opts) {
  auto u = support::url::Parse(jku);
  if (!u || u->Host.empty() || (u->Scheme != "https" && u->Scheme != "http")) {
    return Fail("jku must be an HTTP(S) URL");
  }
  if (u->Scheme == "http" && !IsLoopbackHost(u->Hostname())) return Fail("jku must use HTTPS except on loopback");

  const std::string cache = opts.Root.empty() ? "" : jwksCacheFile(opts.Root, jku);
  const Duration maxAge = opts.MaxAge > Duration::zero() ? opts.MaxAge : kDefaultMaxAge;
  if (!cache.empty()) {
    if (auto age = ageOf(cache); age && (opts.Offline || *age <= maxAge)) {
      if (auto bytes = readCache(cache)) {
        auto set = parseJWKS(*bytes);
        if (set) return KeySet{std::move(*set), *age};
        // A copy that does not parse is fetched again, never used; offline
        // there is nothing to fetch it from.
        if (opts.Offline) return Fail(set.error());
      }
    }
  }

  Error fetchFailed;
  if (!opts.Offline) {
    auto fetched = fetchJWKS(jku, opts);
    if (fetched) {
      auto set = parseJWKS(*fetched);
      if (!set) return Fail(set.error());
      if (!cache.empty()) {
        if (auto st = writeCache(cache, *fetched); !st) return Fail(Error::Wrap("cache JWKS", st.error()));
      }
      return KeySet{std::move(*set), Duration::zero()};
    }
    fetchFailed = fetched.error();
  }

  // Offline, or the request failed: the cached copy whatever its age. A
  // failure without one names why the request failed.
  if (cache.empty()) {
    if (fetchFailed) return Fail(Error::Wrap("JWKS unavailable and no cache configured", fetchFailed));
    return Fail("JWKS unavailable and no cache configured");
  }
  const std::optional<Duration> age = ageOf(cache);
  auto bytes = readCache(cache);
  if (!age || !bytes) {
    if (opts.Offline) return Fail("JWKS is not cached");
    return Fail(Error::Wrap("JWKS fetch failed and no cache is available", fetchFailed));
  }
  auto set = parseJWKS(*bytes);
  if (!set) return Fail(set.error());
  return KeySet{std::move(*set), *age};
}

}  // namespace modpact::a2a::detail
