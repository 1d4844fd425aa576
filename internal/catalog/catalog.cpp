/*
 * Turns a manifest into an agent catalog and writes it as JSON. Build first derives a lower-case
 * DNS host and a dash-joined path segment from the repository text. It then makes one entry per
 * agent, with an identifier that joins host, path and a segment of the agent's name. Each entry's
 * card is a remote address, a parsed local file, or one exported from the agent's contacts. Build
 * runs Validate on its result, and Marshal runs Validate again before writing, so neither returns
 * a catalog that breaks Validate's rules.
 */
#include "internal/catalog/catalog.h"

#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/a2a/export.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"
#include "internal/a2a/card.h"

namespace modpact::catalog {

using support::Error;
using support::Errorf;
using support::Fail;
namespace json = support::json;

namespace {

// Validate compares SpecVersion to this exact text, so a catalog from Build always passes that
// check.
constexpr std::string_view kSpecVersion = "1.0";
constexpr std::string_view kEntryType = "application/a2a-agent-card+json";

bool allowedInSegment(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool trimmedFromSegment(char c) { return c == '.' || c == '-' || c == '_'; }

// segment without its final substitution: runs of other characters become
// one "-", the text is lower-cased, and ".", "-" and "_" go from both ends.
std::string segmentText(std::string_view text) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (allowedInSegment(c)) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  size_t start = 0;
  size_t end = out.size();
  while (start < end && trimmedFromSegment(out[start])) ++start;
  while (end > start && trimmedFromSegment(out[end - 1])) --end;
  return out.substr(start, end - start);
}

// One component of an identifier; "item" when nothing is left.
std::string segment(std::string_view text) {
  std::string out = segmentText(text);
  // The "item" fallback gives an agent named "!!!" a non-empty last identifier component.
  return out.empty() ? "item" : out;
}

struct Identity {
  std::string host;
  std::string path;
};

// The DNS host and path segment of the module's repository.
support::Result<Identity> repositoryIdentity(std::string_view repository) {
  const std::string_view text = support::text::TrimSpace(repository);
  std::string host;
  std::string path;
  // Text with a scheme goes through url::Parse; a parse failure leaves host empty, and that is
  // reported below as a missing DNS host.
  if (text.find("://") != std::string_view::npos) {
    if (auto u = support::url::Parse(text)) {
      host = u->Hostname();
      path = u->Path;
    }
  } else if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view rest = text.substr(at + 1);
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
      host = std::string(rest.substr(0, colon));
      path = std::string(rest.substr(colon + 1));
    }
  }
  host = std::string(support::text::TrimSpace(host));
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A host needs a dot and must equal its own segment. This refuses "localhost", "intranet", a
  // bracketed IPv6 literal and "-bad.example.com", whose leading dash segment trims. Underscores
  // pass here but fail the identifier pattern later.
  if (host.empty() || host.find('.') == std::string::npos || segment(host) != host) {
    return Fail("module repository must have a verifiable DNS host for ARD identifiers");
  }
  // The suffix is checked before trailing slashes go, so "/a/b.git/" keeps ".git" and ends as
  // "a-b.git".
  if (path.ends_with(".git")) path.resize(path.size() - 4);
  const size_t first = path.find_first_not_of('/');
  // Leading and trailing slashes are dropped, then inner ones become dashes: "/OWNER/REPO.git"
  // becomes "/OWNER/REPO", then "OWNER-REPO", then "owner-repo" after segmentText.
  path = first == std::string::npos ? "" : path.substr(first, path.find_last_not_of('/') - first + 1);
  for (char& c : path) {
    if (c == '/') c = '-';
  }
  path = segmentText(path);
  if (path.empty()) return Fail("module repository path is required for ARD identifiers");
  return Identity{std::move(host), std::move(path)};
}

// The card of one entry: referenced by address, or embedded.
support::Status fillCard(Entry& entry, const manifest::Manifest& m, const manifest::Agent& agent,
                         std::string_view base, std::string_view repository, std::string_view ref) {
  // A remote card is only checked as a URL with a host and no user part; it is never fetched. Data
  // stays empty, so Validate sees exactly one of url or data.
  if (a2a::IsRemoteLocation(agent.Card)) {
    auto u = support::url::Parse(agent.Card);
    if (!u || u->Host.empty() || u->User) {
      return Fail(fmt::format("agent {} card is not a public HTTP(S) URL", agent.Name));
    }
    entry.URL = agent.Card;
    return {};
  }
  if (!agent.Card.empty()) {
    // A local card is read through ReadInside with the card size bound, then parsed; both failures
    // are wrapped with the agent's name.
    auto raw = support::ReadInside(base, agent.Card, a2a::MaxCardBytes);
    if (!raw) return Fail(Error::Wrap(fmt::format("agent {} card", agent.Name), raw.error()));
    auto card = a2a::Parse(*raw);
    if (!card) return Fail(Error::Wrap(fmt::format("agent {} card", agent.Name), card.error()));
    entry.Data = std::move(*card);
    return {};
  }
  // With no card at all, one is exported from the module id and description, the repository, the
  // ref and the agent; an agent without an a2a contact fails here.
  auto card = a2a::Export(std::nullopt, a2a::ExportInput{.ModuleID = m.Module.ID,
                                                          .Repository = std::string(repository),
                                                          .Ref = std::string(ref),
                                                          .Agent = agent,
                                                          .ModuleDescription = m.Module.Description});
  if (!card) return Fail(Error::Wrap(fmt::format("agent {} has no exportable A2A card", agent.Name), card.error()));
  entry.Data = std::move(*card);
  return {};
}

const re2::RE2& identifierPattern() {
  // The static compiles the pattern once. It needs "urn:air:", a host of letters, digits, dots and
  // dashes, and at least one more colon-separated component, so "urn:air:host" alone fails.
  static const re2::RE2 pattern("^urn:air:[A-Za-z0-9.-]+(:[A-Za-z0-9._-]+)+$");
  return pattern;
}

}  // namespace

support::Result<Catalog> Build(const manifest::Manifest& m, std::string_view base, std::string_view repository,
                               std::string_view ref) {
  auto id = repositoryIdentity(repository);
  if (!id) return Fail(id.error());
  Catalog c;
  c.SpecVersion = kSpecVersion;
  c.Host.DisplayName = m.Module.Name.empty() ? m.Module.ID : m.Module.Name;
  c.Host.Identifier = id->host;
  for (const auto& agent : m.Agents) {
    Entry entry;
    // Distinct names can give one segment, as "Owner Bot" and "owner-bot" do, and the duplicate
    // identifiers are not refused.
    entry.Identifier = fmt::format("urn:air:{}:{}:{}", id->host, id->path, segment(agent.Name));
    entry.DisplayName = agent.Name;
    entry.Type = kEntryType;
    if (auto st = fillCard(entry, m, agent, base, repository, ref); !st) return Fail(st.error());
    c.Entries.push_back(std::move(entry));
  }
  // This check comes after the repository check, so an invalid repository is reported ahead of an
  // empty agent list.
  if (c.Entries.empty()) return Fail("module has no agents");
  // A host with an underscore survives repositoryIdentity but fails here as "entries[0] identifier
  // is not an ARD urn:air identifier".
  if (auto st = Validate(c); !st) return Fail(st.error());
  return c;
}

support::Status Validate(const Catalog& c) {
  if (c.SpecVersion != kSpecVersion) return Fail(fmt::format("catalog specVersion must be {}", kSpecVersion));
  if (c.Host.DisplayName.empty()) return Fail("catalog host displayName is required");
  // Entries are checked in order, and an empty list passes, so Validate accepts a catalog that
  // Build would refuse.
  for (size_t i = 0; i < c.Entries.size(); ++i) {
    const Entry& e = c.Entries[i];
    const std::string at = fmt::format("entries[{}]", i);
    if (!re2::RE2::FullMatch(e.Identifier, identifierPattern())) {
      return Fail(fmt::format("{} identifier is not an ARD urn:air identifier", at));
    }
    if (e.DisplayName.empty() || e.Type.empty()) return Fail(fmt::format("{} displayName and type are required", at));
    // The sides are equal when both are set or both are missing, and either case is an error.
    if (e.URL.empty() == !e.Data.has_value()) return Fail(fmt::format("{} must contain exactly one of url or data", at));
    if (!e.URL.empty()) {
      auto u = support::url::Parse(e.URL);
      // A successful parse is not enough on its own: a relative "/card.json" has neither scheme
      // nor host.
      if (!u || u->Scheme.empty() || u->Host.empty()) return Fail(fmt::format("{} url must be an absolute URI", at));
    }
  }
  return {};
}

support::Result<std::string> Marshal(const Catalog& c) {
  if (auto st = Validate(c); !st) return Fail(st.error());
  json::Value host = json::Value::object();
  host["displayName"] = c.Host.DisplayName;
  // Optional fields left empty are omitted rather than written as empty strings.
  if (!c.Host.Identifier.empty()) host["identifier"] = c.Host.Identifier;
  json::Value entries = json::Value::array();
  for (const auto& e : c.Entries) {
    json::Value entry = json::Value::object();
    entry["identifier"] = e.Identifier;
    entry["displayName"] = e.DisplayName;
    entry["type"] = e.Type;
    if (!e.URL.empty()) entry["url"] = e.URL;
    // Embedded cards go through SortKeys so their members come out sorted by name, while the
    // catalog's own fields keep the order set here.
    if (e.Data) entry["data"] = json::SortKeys(*e.Data);
    entries.push_back(std::move(entry));
  }
  json::Value doc = json::Value::object();
  doc["specVersion"] = c.SpecVersion;
  doc["host"] = std::move(host);
  doc["entries"] = std::move(entries);
  return json::Encode(doc);
}

}  // namespace modpact::catalog
