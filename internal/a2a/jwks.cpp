// Key sets of card signatures: fetched from their jku, cached below the
// repository's state folder so that checks run offline and do not fetch on
// every run, and read back from the cache when a fetch fails. The cache is
// reached without following a link, and a cache file that the repository
// tracks is someone's commit, not a copy fetched here: it is neither read
// nor replaced.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/a2a/detail.h"
#include "internal/gitx/runner.h"
#include "internal/remotehttp/remotehttp.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/statefolder.h"
#include "internal/support/url/url.h"

namespace modpact::a2a::detail {

using support::Duration;
using support::Error;
using support::Errorf;
using support::Fail;
using support::Links;

namespace {

constexpr Duration kDefaultMaxAge = std::chrono::hours(24);

// The cache file's name in the state folder: "jwks/<hex>.json".
std::string cacheName(std::string_view jku) {
  std::string name;
  for (unsigned char c : sha256(jku)) name += fmt::format("{:02x}", c);
  return support::path::Join("jwks", name + ".json");
}

// The cache file of one key set as one read of it finds it: the state
// folder to read it in (none when there is nothing to read: no real state
// folder, a link on the way, or a tracked file), and whether the index
// tracks the file.
struct Cache {
  std::optional<support::RootFolder> state;
  bool tracked = false;
};

// Whether the index of the repository at the root lists the file rel (a
// path relative to the root). Outside a repository there is no index, and
// the file counts as untracked; when git cannot tell for another reason (it
// refuses a repository that another user owns, say), the file counts as
// tracked, since nothing vouches that it was fetched here.
bool tracked(const VerifyOptions& opts, const std::string& rel) {
  const std::shared_ptr<gitx::Runner> git = opts.Git ? opts.Git : std::make_shared<gitx::ExecRunner>();
  auto listed = git->Run(opts.Ctx, opts.Root, std::nullopt, {"ls-files", "-z", "--", ":(literal)" + rel});
  if (!listed) return listed.error().Text().find("not a git repository") == std::string::npos;
  return !listed->empty();
}

// Looks at the cache file once. Git is asked only when something stands at
// the file's name; a ".modpact" or ".modpact/jwks" that is a link leaves
// nothing to read.
Cache lookAtCache(const VerifyOptions& opts, const std::string& name) {
  Cache cache;
  auto state = support::OpenStateFolder(opts.Root, false);
  if (!state) return cache;
  auto at = state->Lstat(name, Links::Refuse);
  if (!at) return cache;
  if (at->Exists && tracked(opts, support::path::Join(support::kStateFolderName, name))) {
    cache.tracked = true;
    return cache;
  }
  cache.state = std::move(*state);
  return cache;
}

// The time since the cache file was last written, zero when that lies in
// the future; nothing when there is nothing to read or no regular file is
// there (a link is not followed).
std::optional<Duration> ageOf(const Cache& cache, const std::string& name) {
  if (!cache.state) return std::nullopt;
  auto place = cache.state->Find(name, Links::Refuse, support::LastName::Keep);
  if (!place) return std::nullopt;
  struct stat st {};
  if (::fstatat(place->Folder.Get(), place->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const Duration age = std::chrono::duration_cast<Duration>(std::chrono::system_clock::now() - written);
  return age < Duration::zero() ? Duration::zero() : age;
}

// A cache file is never larger than a fetched key set may be, and anything
// but a regular file there is not read.
support::Result<std::string> readCache(const Cache& cache, const std::string& name) {
  if (!cache.state) return Fail("no cache file to read");
  return cache.state->ReadFile(name, static_cast<size_t>(MaxJWKSBytes), Links::Refuse);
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
  return support::path::Join(root, support::kStateFolderName, cacheName(jku));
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

support::Status writeCache(std::string_view root, const std::string& name, std::string_view bytes) {
  auto state = support::OpenStateFolder(root, true);
  if (!state) return Fail(state.error());
  // A link at the name is replaced by the file, never written through.
  if (auto at = state->Lstat(name, Links::Refuse); at && at->Symlink) {
    if (auto st = state->Remove(name, Links::Refuse); !st) return st;
  }
  return state->WriteFile(name, bytes, Links::Refuse, 0644, true, {.prefix = ".jwks-", .suffix = ""});
}

support::Result<KeySet> readJWKS(std::string_view jku, const VerifyOptions& opts) {
  auto u = support::url::Parse(jku);
  if (!u || u->Host.empty() || (u->Scheme != "https" && u->Scheme != "http")) {
    return Fail("jku must be an HTTP(S) URL");
  }
  if (u->Scheme == "http" && !IsLoopbackHost(u->Hostname())) return Fail("jku must use HTTPS except on loopback");

  // With a root there is a cache file; what stands there is looked at once.
  const bool cached = !opts.Root.empty();
  const std::string name = cacheName(jku);
  const Cache cache = cached ? lookAtCache(opts, name) : Cache{};
  const Duration maxAge = opts.MaxAge > Duration::zero() ? opts.MaxAge : kDefaultMaxAge;
  if (auto age = ageOf(cache, name); age && (opts.Offline || *age <= maxAge)) {
    if (auto bytes = readCache(cache, name)) {
      auto set = parseJWKS(*bytes);
      if (set) return KeySet{std::move(*set), *age};
      // A copy that does not parse is fetched again, never used; offline
      // there is nothing to fetch it from.
      if (opts.Offline) return Fail(set.error());
    }
  }

  Error fetchFailed;
  if (!opts.Offline) {
    auto fetched = fetchJWKS(jku, opts);
    if (fetched) {
      auto set = parseJWKS(*fetched);
      if (!set) return Fail(set.error());
      // A tracked file is the repository's to change, not this cache's.
      if (cached && !cache.tracked) {
        if (auto st = writeCache(opts.Root, name, *fetched); !st) return Fail(Error::Wrap("cache JWKS", st.error()));
      }
      return KeySet{std::move(*set), Duration::zero()};
    }
    fetchFailed = fetched.error();
  }

  // Offline, or the request failed: the cached copy whatever its age. A
  // failure without one names why the request failed.
  if (!cached) {
    if (fetchFailed) return Fail(Error::Wrap("JWKS unavailable and no cache configured", fetchFailed));
    return Fail("JWKS unavailable and no cache configured");
  }
  const std::optional<Duration> age = ageOf(cache, name);
  auto bytes = readCache(cache, name);
  if (!age || !bytes) {
    if (opts.Offline) return Fail("JWKS is not cached");
    return Fail(Error::Wrap("JWKS fetch failed and no cache is available", fetchFailed));
  }
  auto set = parseJWKS(*bytes);
  if (!set) return Fail(set.error());
  return KeySet{std::move(*set), *age};
}

}  // namespace modpact::a2a::detail
