// The agent card checks of the status report (see status_agents.h).
#include "internal/cli/status_agents.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "internal/a2a/card.h"
#include "internal/a2a/origin.h"
#include "internal/a2a/signature.h"
#include "internal/a2a/snapshot.h"
#include "internal/cli/trust.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/rootfolder.h"
#include "internal/support/text/text.h"

namespace modpact::cli {

using support::Error;
using support::Errorf;
using support::Fail;
using support::json::Value;

namespace {

// A number of either kind (literal or native) as a double.
double numberValue(const Value& v) {
  // A native number is read as it is; a kept literal goes through strtod, so a literal too large
  // for a double, such as 1e400, becomes infinite and jsonEqual falls back to comparing its text.
  if (!support::json::IsNumberLiteral(v)) return v.get<double>();
  return std::strtod(std::string(support::json::LiteralText(v)).c_str(), nullptr);
}

// Equality of decoded JSON values: objects as sets of members, arrays element
// by element, numbers by their value as doubles (so 1 equals 1.0), and two
// literals beyond the range of a double by their text.
bool jsonEqual(const Value& a, const Value& b) {
  // Numbers are matched before the type check so that a kept literal and a native number can still
  // be equal: literal "1" and native 1.0 both give 1.0. If either value is not finite, only two
  // literals with identical text match, so "1e400" equals "1e400" but not "10e399".
  if (support::json::IsNumber(a) && support::json::IsNumber(b)) {
    const double x = numberValue(a);
    const double y = numberValue(b);
    if (std::isfinite(x) && std::isfinite(y)) return x == y;
    return support::json::IsNumberLiteral(a) && support::json::IsNumberLiteral(b) &&
           support::json::LiteralText(a) == support::json::LiteralText(b);
  }
  // Any other pair of differing types differs, such as a string and a number.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Equal sizes plus every member of a found in b with an equal value means the same set of
    // members, whatever their order.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !jsonEqual(it.value(), *other)) return false;
    }
    return true;
  }
  // Arrays are compared by position, so order matters.
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!jsonEqual(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Escapes a member name as a JSON Pointer token, "~" as "~0" and "/" as "~1", one character at a
// time so nothing is escaped twice: "a/b~c" gives "a~1b~0c".
std::string escapePointerToken(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Descends only while both sides are objects, walking the union of member names in sorted order,
// so each changed path is reported once and in order. Any other pair, arrays included, is reported
// whole at its path.
void compareJSON(const std::string& path, const Value* a, const Value* b, std::vector<std::string>& out) {
  if (a != nullptr && b != nullptr && a->is_object() && b->is_object()) {
    std::set<std::string> names;
    for (auto it = a->begin(); it != a->end(); ++it) names.insert(it.key());
    for (auto it = b->begin(); it != b->end(); ++it) names.insert(it.key());
    for (const std::string& name : names) {
      auto ia = a->find(name);
      auto ib = b->find(name);
      compareJSON(path + "/" + escapePointerToken(name), ia == a->end() ? nullptr : &*ia,
                  ib == b->end() ? nullptr : &*ib, out);
    }
    return;
  }
  // A member present on only one side arrives as a null pointer and always counts as changed.
  const bool equal = (a == nullptr || b == nullptr) ? a == b : jsonEqual(*a, *b);
  // The empty path of the whole document is reported as "/".
  if (!equal) out.push_back(path.empty() ? "/" : path);
}

// Reads a card file below the base folder. A location from another
// repository must not reach files elsewhere, nor a pipe or a device that
// would hold the run.
support::Result<std::string> readCardFile(std::string_view location, std::string_view baseFolder) {
  // Checks the cleaned path so that "cards/../../x", which cleans to "../x", is refused like an
  // absolute one; ReadInside then also caps the size at MaxCardBytes.
  const std::string cleaned = support::path::Clean(location);
  if (support::path::IsAbs(location) || cleaned == ".." || cleaned.starts_with("../")) {
    return Fail(Errorf("card path {} must stay inside {}", support::text::Quote(location), baseFolder));
  }
  return support::ReadInside(baseFolder, cleaned, a2a::MaxCardBytes);
}

}  // namespace

// A remote location is fetched over HTTP within the card size and time limits; any status but 200
// fails as, for example, "HTTP 404". Anything else is read as a file below baseFolder.
support::Result<std::string> readCard(std::string_view location, std::string_view baseFolder) {
  if (!a2a::IsRemoteLocation(location)) return readCardFile(location, baseFolder);
  support::http::Request req;
  req.url = std::string(location);
  req.timeout = a2a::CardRequestTimeout;
  req.maxBodyBytes = a2a::MaxCardBytes;
  req.cutBody = true;
  // The card request has its own time limit, not the command's deadline.
  auto resp = a2a::CardClient()->Do(support::Context(), req);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("HTTP {}", resp->status));
  return std::move(resp->body);
}

std::vector<std::string> changedJSONFields(const Value* oldDoc, const Value* newDoc) {
  // With either document missing, for example one that did not parse, the whole document is
  // reported as "/".
  if (oldDoc == nullptr || newDoc == nullptr) return {"/"};
  std::vector<std::string> out;
  compareJSON("", oldDoc, newDoc, out);
  return out;
}

std::vector<std::string> changedJSONFields(std::string_view oldDoc, std::string_view newDoc) {
  // Number literals are kept so that values beyond a double still compare by their text.
  auto a = support::json::Parse(oldDoc, {.numberLiterals = true});
  auto b = support::json::Parse(newDoc, {.numberLiterals = true});
  return changedJSONFields(a ? &*a : nullptr, b ? &*b : nullptr);
}

AgentsCheck checkAgents(const support::Context& ctx, const manifest::Manifest& m, const std::map<std::string, std::string>& cardDigests,
                        const std::map<std::string, manifest::LockedCardKey>& cardKeys, std::string_view baseFolder,
                        std::string_view root, bool offline, const std::optional<manifest::Require>& requirement,
                        std::string_view gitURL, bool verbose) {
  // The consumer's requirement can demand signatures or origin checks for every agent, beyond what
  // each agent's own trust asks.
  const bool consumerSigned = requirement && requirement->Cards == "signed";
  const bool consumerOrigin = requirement && requirement->CardOrigin;
  const bool digests = !cardDigests.empty();
  int carded = 0, untrusted = 0, down = 0, changed = 0;
  AgentsCheck out;
  auto line = [&](const manifest::Agent& agent, std::string_view text) {
    out.Details.push_back(fmt::format("agent {} {}", agent.Name, text));
  };

  for (const manifest::Agent& agent : m.Agents) {
    if (agent.Card.empty()) continue;
    ++carded;
    // Offline, an agent without required signatures is skipped but still counted in carded.
    const bool required = (agent.Trust && agent.Trust->Signatures) || consumerSigned;
    if (offline && !required) continue;

    // The snapshot stands in for the card when the lock has digests and the
    // card is not to be requested; offline, no card URL is requested at all.
    const std::string snapshot = a2a::FileName(agent.Name);
    // Online, a remote card is requested at its URL; a local card is replaced by its snapshot once
    // the lock has digests. Offline, the snapshot is used whenever digests exist.
    const bool fromSnapshot = digests && (offline || !a2a::IsRemoteLocation(agent.Card));
    const std::string location = fromSnapshot ? snapshot : agent.Card;
    // Offline without digests, a remote card cannot be read and is skipped silently.
    if (offline && a2a::IsRemoteLocation(location)) continue;

    auto raw = readCard(location, baseFolder);
    if (!raw) {
      // A read failure counts as untrusted when signatures are required, otherwise as down.
      if (required) {
        line(agent, fmt::format("signature unavailable: {}", raw.error()));
        ++untrusted;
      } else {
        line(agent, fmt::format("down: {}", raw.error()));
        ++down;
      }
      continue;
    }

    // The one decoding of the card, which every check below reads; a card
    // that does not decode is reported here alone.
    auto decoded = a2a::Decode(*raw);
    auto card = decoded ? a2a::Parse(*decoded) : support::Result<a2a::Card>(Fail(decoded.error()));
    // The card must be an object whose "name" is a string equal to the agent's name; anything else
    // counts as down.
    if (!card || !card->is_object() || !card->contains("name") || !(*card)["name"].is_string() ||
        (*card)["name"].get<std::string>() != agent.Name) {
      line(agent, "returned an invalid or mismatched card");
      ++down;
      continue;
    }

    if (required) {
      auto verified = a2a::VerifySignatures(*decoded, cardVerifyOptions(ctx, root, offline, agent.Card, agent));
      if (!verified) {
        line(agent, fmt::format("signature invalid: {}", verified.error()));
        ++untrusted;
        continue;
      }
      // Keys are pinned only once the lock records digests or card keys; before that any verified
      // signature passes.
      if (digests || !cardKeys.empty()) {
        auto pin = cardKeys.find(agent.Name);
        if (pin == cardKeys.end()) {
          line(agent, "trust: key not recorded; run modpact update --accept-keys");
          ++untrusted;
          continue;
        }
        // Both the key ID and the thumbprint must match the pinned key.
        if (pin->second.KeyID != verified->KeyID || pin->second.Thumbprint != verified->Thumbprint) {
          line(agent, "trust: key changed; run modpact update --accept-keys");
          ++untrusted;
          continue;
        }
      }
      if (verified->Unpinned) line(agent, "trust: unpinned key source");
      if (offline) {
        // Whole seconds, halves rounded up; the age is never negative.
        const auto age = std::chrono::floor<std::chrono::seconds>(verified->Age + std::chrono::milliseconds(500));
        line(agent, fmt::format("JWKS cache age: {}", support::text::FormatDuration(age)));
      }
    }

    const std::vector<std::string> origins = agent.Trust ? agent.Trust->Origins : std::vector<std::string>{};
    // An origin failure is always reported, but stops the agent as untrusted only when signatures
    // or the consumer's origin check are required; otherwise the digest check still runs.
    if (auto st = a2a::CheckOrigins(*decoded, agent.Card, m.Module.Repository, gitURL, origins); !st) {
      line(agent, st.error().Text());
      if (required || consumerOrigin) {
        ++untrusted;
        continue;
      }
    }

    if (auto want = cardDigests.find(agent.Name); want != cardDigests.end() && !want->second.empty()) {
      // The digest is taken over the raw bytes read, so a change of whitespace alone also counts;
      // an empty recorded digest skips the check.
      if (a2a::Digest(*raw) != want->second) {
        line(agent, "card changed since snapshot");
        if (verbose) {
          // The snapshot is another document, read only to be compared.
          auto oldBytes = readCard(snapshot, baseFolder);
          // A snapshot that cannot be read parses from an empty string, fails, and is reported as
          // "/".
          auto old = support::json::Parse(oldBytes ? *oldBytes : std::string(), {.numberLiterals = true});
          for (const std::string& field : changedJSONFields(old ? &*old : nullptr, &decoded->Stored)) {
            line(agent, fmt::format("card field changed: {}", field));
          }
        }
        ++changed;
      }
    }
  }

  // Precedence: no cards, then untrusted, then offline results, then down, then changed. Online
  // with 3 carded, 1 down and 1 changed gives "1 down"; offline, down agents never decide the
  // summary.
  if (carded == 0) {
    out.Summary = "none";
    out.Details.clear();
  } else if (untrusted > 0) {
    out.Summary = fmt::format("{} untrusted", untrusted);
    out.Unhealthy = true;
  } else if (offline) {
    // A snapshot that no longer matches its digest was changed on this
    // machine: that is not unknown, whatever else could not be checked.
    if (changed > 0) {
      out.Summary = fmt::format("{} changed", changed);
      out.Unhealthy = true;
    } else {
      out.Summary = "unknown";
    }
  } else if (down > 0) {
    out.Summary = fmt::format("{} down", down);
    out.Unhealthy = true;
  } else if (changed == 0) {
    out.Summary = fmt::format("{} up", carded);
  } else {
    out.Summary = fmt::format("{} changed", changed);
    out.Unhealthy = true;
  }
  return out;
}

// "none" becomes "agents none", a summary without a count such as "unknown" becomes "agents
// unknown", "1 down" becomes "1 agent down" and "2 up" becomes "2 agents up".
std::string ownAgentSummary(std::string_view summary) {
  if (summary == "none") return "agents none";
  const size_t blank = summary.find(' ');
  if (blank == std::string_view::npos) return fmt::format("agents {}", summary);
  const std::string_view count = summary.substr(0, blank);
  return fmt::format("{} {} {}", count, count == "1" ? "agent" : "agents", summary.substr(blank + 1));
}

// Drops the leading count: "2 up" gives "up", while "none" and "unknown" stay as they are.
std::string dependencyAgentSummary(std::string_view summary) {
  const size_t blank = summary.find(' ');
  return std::string(blank == std::string_view::npos ? summary : summary.substr(blank + 1));
}

}  // namespace modpact::cli
