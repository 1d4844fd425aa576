/*
 * Decides whether a dependency's stored card may be trusted by where it and its interfaces live.
 * CheckOrigins first lets a card read from a non-remote location pass when its module extension
 * names the same Git identity as gitURL. Otherwise it gathers the card location and each interface
 * URL, skips those without "://", and checks each one against the listed origins or, when none are
 * listed, against the host of moduleRepository. The helpers in detail do the comparisons. Git
 * identities, origins and hosts are all compared in ASCII lower case.
 */
#include "internal/a2a/origin.h"

#include <fmt/format.h>

#include "internal/a2a/card.h"
#include "internal/a2a/detail.h"
#include "internal/a2a/export.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::a2a {

using support::Fail;

namespace {

// Only the bytes A to Z are changed, whatever the locale, so UTF-8 and other bytes pass through as
// they are.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The pointer refers into the card and stays valid only while the card lives; a missing member and
// a member that is not a string both give nullptr.
const std::string* stringMember(const Card& object, std::string_view key) {
  const Card* v = detail::member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The repository that the card's first module extension names, or "".
std::string declaredRepository(const Card& card) {
  const Card* caps = detail::member(card, "capabilities");
  const Card* extensions = caps != nullptr ? detail::member(*caps, "extensions") : nullptr;
  if (extensions == nullptr || !extensions->is_array()) return "";
  // Only the first extension whose uri matches counts: if it lacks params or a string repository,
  // the result is "" and later extensions are not looked at.
  for (const Card& ext : *extensions) {
    const std::string* uri = stringMember(ext, "uri");
    if (uri == nullptr || *uri != ModuleExtensionURI) continue;
    const Card* params = detail::member(ext, "params");
    const std::string* repo = params != nullptr ? stringMember(*params, "repository") : nullptr;
    return repo != nullptr ? *repo : "";
  }
  return "";
}

// The identity form of a repository text: HOST/OWNER/REPO in lower case for
// its https, scp-like and ssh forms alike.
std::string gitIdentity(std::string_view text) {
  if (text.starts_with("git+")) text.remove_prefix(4);
  std::string s(support::text::TrimSpace(text));
  if (s.starts_with("git@")) {
    s.erase(0, 4);
    if (const size_t colon = s.find(':'); colon != std::string::npos) s[colon] = '/';
  } else if (const size_t sep = s.find("://"); sep != std::string::npos) {
    s.erase(0, sep + 3);
    if (s.starts_with("git@")) s.erase(0, 4);
  }
  // The slash goes before ".git" so that "repo.git/" ends as "repo"; only one ".git" is removed,
  // so "repo.git.git" keeps one.
  if (s.ends_with("/")) s.pop_back();
  if (s.ends_with(".git")) s.resize(s.size() - 4);
  return lowerASCII(s);
}

}  // namespace

support::Status CheckOrigins(std::string_view raw, std::string_view location, std::string_view moduleRepository,
                             std::string_view gitURL, const std::vector<std::string>& origins) {
  auto card = Decode(raw);
  if (!card) return Fail(card.error());
  return CheckOrigins(*card, location, moduleRepository, gitURL, origins);
}

support::Status CheckOrigins(const DecodedCard& decoded, std::string_view location, std::string_view moduleRepository,
                             std::string_view gitURL, const std::vector<std::string>& origins) {
  const Card& card = decoded.Stored;

  // Only a card that came out of the repository itself may vouch for its
  // own place: a card served from elsewhere could claim any repository.
  if (!IsRemoteLocation(location)) {
    const std::string declared = declaredRepository(card);
    if (!declared.empty() && detail::sameGitIdentity(declared, gitURL)) return {};
  }

  // The location comes first, so when both it and an interface mismatch, the error names the
  // location.
  std::vector<std::string> candidates{std::string(location)};
  if (const Card* interfaces = detail::member(card, "supportedInterfaces");
      interfaces != nullptr && interfaces->is_array()) {
    for (const Card& iface : *interfaces) {
      if (const std::string* u = stringMember(iface, "url"); u != nullptr && !u->empty()) candidates.push_back(*u);
    }
  }
  for (const auto& candidate : candidates) {
    // Relative URLs such as "/rpc" have no origin of their own and are not judged.
    if (candidate.find("://") == std::string::npos) continue;
    if (!origins.empty()) {
      if (!detail::originIn(candidate, origins)) {
        return Fail(fmt::format("trust: origin mismatch: {} is not in trust.origins", candidate));
      }
    } else if (!detail::sameRepositoryHost(candidate, moduleRepository)) {
      return Fail(fmt::format("trust: origin mismatch: {} does not match module.repository", candidate));
    }
  }
  return {};
}

namespace detail {

bool sameGitIdentity(std::string_view a, std::string_view b) {
  // Two empty texts would otherwise have equal identities and match.
  if (a.empty() || b.empty()) return false;
  return gitIdentity(a) == gitIdentity(b);
}

bool originIn(std::string_view rawURL, const std::vector<std::string>& origins) {
  auto u = support::url::Parse(rawURL);
  if (!u || u->Scheme.empty() || u->Host.empty()) return false;
  // The candidate's path is dropped, but a listed entry is compared whole, so an entry with a path
  // never matches; Host keeps an explicit port, so ":443" is another origin.
  const std::string origin = lowerASCII(u->Scheme + "://" + u->Host);
  for (std::string_view listed : origins) {
    if (listed.ends_with("/")) listed.remove_suffix(1);
    if (lowerASCII(listed) == origin) return true;
  }
  return false;
}

bool sameRepositoryHost(std::string_view rawURL, std::string_view repository) {
  auto u = support::url::Parse(rawURL);
  if (!u) return false;
  // Hostname has no port, so unlike originIn any port on the candidate is ignored here.
  const std::string host = u->Hostname();
  const std::string want = repositoryHost(repository);
  return !host.empty() && !want.empty() && lowerASCII(host) == lowerASCII(want);
}

std::string repositoryHost(std::string_view repository) {
  // Otherwise the scp-like form is read: after the last "@", up to the first ":", with brackets
  // trimmed; "user@[git.example.com]:a/b" gives "git.example.com", and a text with no ":" gives
  // "".
  if (auto u = support::url::Parse(repository); u && !u->Hostname().empty()) return u->Hostname();
  std::string_view rest = repository;
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view host = rest.substr(0, colon);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return std::string(host);
}

}  // namespace detail

}  // namespace modpact::a2a
