// Card trust: the signature and origin checks of a dependency's card
// snapshots, the pinning of the keys that signed them, and trust show, which
// prints each dependency's commit and card policies with its pinned keys.
#include "internal/cli/trust.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/origin.h"
#include "internal/a2a/snapshot.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"

namespace modpact::cli {

using support::Error;
using support::Errorf;
using support::json::Value;

// True as soon as one problem is marked required. Problems with Required false, such as an
// unpinned key source, are warnings and leave it false.
bool CardKeys::Failed() const {
  return std::any_of(Problems.begin(), Problems.end(), [](const TrustProblem& p) { return p.Required; });
}

// Only required problems count, and with none this returns an empty Error. Otherwise the message
// is each problem flattened to one line and joined with "; ", so "a: x" and "b: y" give "a: x; b:
// y". The joined originals stay attached as the cause.
Error requiredProblems(const CardKeys& keys) {
  std::vector<Error> errs;
  std::vector<std::string> lines;
  for (const auto& p : keys.Problems) {
    if (!p.Required) continue;
    errs.push_back(p.Err);
    lines.push_back(support::text::OneLine(p.Err.Text()));
  }
  if (errs.empty()) return Error();
  // The problems end a command, whose message is one line.
  return Error::WithCause(fmt::format("{}", fmt::join(lines, "; ")), Error::Join(std::move(errs)));
}

// The key set, keys and maximum age come only from the agent's trust block. A JWKSMaxAge that
// ParseDuration rejects leaves MaxAge at its default instead of failing.
a2a::VerifyOptions cardVerifyOptions(const support::Context& ctx, std::string_view root, bool offline,
                                     std::string_view cardURL, const manifest::Agent& agent) {
  a2a::VerifyOptions opts;
  opts.Ctx = ctx;
  opts.Root = std::string(root);
  opts.Offline = offline;
  opts.CardURL = std::string(cardURL);
  if (agent.Trust) {
    opts.JWKS = agent.Trust->JWKS;
    opts.Keys = agent.Trust->Keys;
    if (auto age = support::text::ParseDuration(agent.Trust->JWKSMaxAge)) opts.MaxAge = *age;
  }
  return opts;
}

// Each agent that names a card has its card taken from decoded or read from cardsFolder, then its
// signatures and origin are checked. Every problem is wrapped with the agent's name. A problem is
// required only under the consumer's require: cards "signed" for signature faults, card origin for
// origin faults. An agent's own trust settings alone produce warnings.
CardKeys inspectCardTrust(const support::Context& ctx, const manifest::Manifest& dependency,
                          std::string_view cardsFolder, std::string_view root,
                          std::string_view gitURL, std::string_view commit,
                          const std::optional<manifest::Require>& require,
                          const std::map<std::string, a2a::DecodedCard>& decoded) {
  const bool consumerSigned = require && require->Cards == "signed";
  const bool consumerOrigin = require && require->CardOrigin;
  CardKeys out;
  auto problem = [&](const manifest::Agent& agent, const Error& err, bool required) {
    out.Problems.push_back({Error::Wrap(agent.Name, err), required});
  };
  for (const manifest::Agent& agent : dependency.Agents) {
    if (agent.Card.empty()) continue;
    const bool signatures = (agent.Trust && agent.Trust->Signatures) || consumerSigned;
    // Owns a card decoded here, so card can point either at it or into decoded without copying the
    // map entry.
    std::optional<a2a::DecodedCard> read;
    const a2a::DecodedCard* card = nullptr;
    if (auto given = decoded.find(agent.Name); given != decoded.end()) {
      card = &given->second;
    } else {
      auto snapshot = support::ReadFileLimited(support::path::Join(cardsFolder, a2a::FileName(agent.Name)), a2a::MaxCardBytes);
      // An unreadable snapshot is always reported, but it is required only under the consumer's
      // signed policy.
      if (!snapshot) {
        // A card that could not be kept cannot show the signature required.
        problem(agent, snapshot.error(), consumerSigned);
        continue;
      }
      auto got = a2a::Decode(*snapshot);
      if (!got) {
        // A card that fails to decode is reported only when signatures or origins would have been
        // checked. Otherwise the agent is skipped silently.
        if (signatures || consumerOrigin) problem(agent, got.error(), consumerSigned || consumerOrigin);
        continue;
      }
      card = &read.emplace(std::move(*got));
    }
    if (signatures) {
      // A repository-relative card has no scheme and so never shares an
      // origin with a key set: it verifies only through pins.
      auto verified = a2a::VerifySignatures(*card, cardVerifyOptions(ctx, root, false, agent.Card, agent));
      if (!verified) {
        problem(agent, verified.error(), consumerSigned);
      } else {
        // The verified key is recorded under the agent's name with the given commit.
        out.Keys[agent.Name] = manifest::LockedCardKey{verified->KeyID, verified->Thumbprint, verified->JKU,
                                                       std::string(commit), {}};
        // The key is still kept, but a key source that no pin covers raises a warning.
        if (verified->Unpinned) problem(agent, Error("unpinned key source"), false);
      }
    }
    // An agent without a trust block checks origins against an empty list.
    const std::vector<std::string> origins = agent.Trust ? agent.Trust->Origins : std::vector<std::string>{};
    auto checked = a2a::CheckOrigins(*card, agent.Card, dependency.Module.Repository, gitURL, origins);
    // Origin failures matter only when some check was asked for. They are required only under the
    // consumer's card-origin policy.
    if (!checked && (signatures || consumerOrigin)) problem(agent, checked.error(), consumerOrigin);
  }
  return out;
}

// Starts from the pins, so pinned agents not seen again stay in Keys. An agent seen for the first
// time is added. A changed key (different id or thumbprint) replaces its pin only with accept.
// Without accept the old pin stays and a required problem is added, which makes Failed true.
CardKeys reconcileCardKeys(const std::map<std::string, manifest::LockedCardKey>& pinned,
                           const std::map<std::string, manifest::LockedCardKey>& seen, bool accept) {
  CardKeys out;
  out.Keys = pinned;
  for (const auto& [agent, key] : seen) {
    auto pin = pinned.find(agent);
    if (pin == pinned.end()) {
      out.Keys[agent] = key;
    } else if (pin->second.KeyID == key.KeyID && pin->second.Thumbprint == key.Thumbprint) {
      // The same key, perhaps from another key set, accepted or not: what
      // the lock says of it beyond the key set stays (when it was first
      // seen among it), as every record of the lock keeps its extension
      // keys.
      manifest::LockedCardKey kept = key;
      // Keeps when the key was first seen and the lock's extension keys from the pin, instead of
      // the fresh values.
      kept.FirstSeen = pin->second.FirstSeen;
      kept.Extensions = pin->second.Extensions;
      out.Keys[agent] = std::move(kept);
    } else if (accept) {
      out.Keys[agent] = key;
    } else {
      out.Problems.push_back({Errorf("{}: trust: key changed; run modpact update --accept-keys", agent), true});
    }
  }
  return out;
}

namespace {

// One element of trust show's JSON.
Value trustShowResult(const manifest::Dependency& dep, const manifest::LockedDependency* locked,
                      const std::optional<manifest::Manifest>& cached) {
  // A dependency without require is shown with default policies, so commits and cards read "any".
  const manifest::Require require = dep.Require.value_or(manifest::Require{});
  Value r = Value::object();
  r["id"] = dep.ID;
  // Unlocked dependencies, or locks without a commit, omit the commit and verified fields.
  if (locked && !locked->Commit.empty()) r["commit"] = locked->Commit;
  r["commitPolicy"] = require.Commits.empty() ? "any" : require.Commits;
  if (locked && !locked->Verified.empty()) r["verified"] = locked->Verified;
  if (!require.Signers.empty()) r["signers"] = require.Signers;
  r["cardPolicy"] = require.Cards.empty() ? "any" : require.Cards;
  r["cardOrigin"] = require.CardOrigin;
  if (locked && !locked->CardsKeys.empty()) {
    Value keys = Value::object();
    for (const auto& [agent, key] : locked->CardsKeys) {
      Value k = Value::object();
      k["kid"] = key.KeyID;
      k["thumbprint"] = key.Thumbprint;
      if (!key.JWKS.empty()) k["jwks"] = key.JWKS;
      k["first-seen"] = key.FirstSeen;
      keys[agent] = std::move(k);
    }
    r["cardKeys"] = std::move(keys);
  }
  // Origins and external acceptance come from the dependency's cached manifest, so without a cache
  // these fields are simply absent.
  if (cached) {
    std::vector<std::pair<std::string, Value>> origins, accepts;
    for (const manifest::Agent& agent : cached->Agents) {
      if (!agent.Trust) continue;
      if (!agent.Trust->Origins.empty()) origins.emplace_back(agent.Name, Value(agent.Trust->Origins));
      if (agent.Trust->AcceptsExternal) accepts.emplace_back(agent.Name, *agent.Trust->AcceptsExternal);
    }
    if (!origins.empty()) r["origins"] = support::json::Map(std::move(origins));
    if (!accepts.empty()) r["acceptsExternal"] = support::json::Map(std::move(accepts));
  }
  return r;
}

}  // namespace

// The only option is --json. Any remaining arguments are positional ids.
constexpr Option kTrustShow[] = {{.name = "--json"}};
constexpr OptionTable kTrustShowOptions{.command = "trust show", .options = kTrustShow};

// Usage errors, an unreadable manifest and an unknown id exit with 2. An unreadable lock exits
// with 1. Success exits with 0.
int App::trust(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "show") {
    support::Print(*Err, "trust: expected show [ID] [--json]\n");
    return 2;
  }
  auto opts = Read<kTrustShowOptions>(std::span(args).subspan(1), *Err);
  if (!opts) return 2;
  const bool json = opts->Flag<"--json">();
  const std::vector<std::string>& ids = opts->Args();
  // Only a single id filter is supported; with no id, every dependency is shown.
  if (ids.size() > 1) {
    support::Print(*Err, "trust show: at most one dependency id is allowed\n");
    return 2;
  }

  auto m = manifest::Load(support::path::Join(root(), "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "trust show: {}\n", m.error());
    return 2;
  }
  auto l = lock::Load(root());
  if (!l) {
    support::Print(*Err, "trust show: {}\n", l.error());
    return 1;
  }

  // results[i] always belongs to shown[i], and the text output relies on this pairing.
  Value results = Value::array();
  std::vector<const manifest::Dependency*> shown;
  for (const manifest::Dependency& dep : m->Dependencies) {
    if (!ids.empty() && dep.ID != ids[0]) continue;
    auto entry = l->Dependencies.find(dep.ID);
    const manifest::LockedDependency* locked = entry == l->Dependencies.end() ? nullptr : &entry->second;
    // A missing or unreadable cache is not an error. It only drops the origin fields from that
    // result.
    auto cached = cache::LoadManifest(root(), dep.ID);
    results.push_back(trustShowResult(dep, locked, cached ? std::optional(std::move(*cached)) : std::nullopt));
    shown.push_back(&dep);
  }
  if (!ids.empty() && shown.empty()) {
    support::Print(*Err, "trust show: unknown dependency {}\n", ids[0]);
    return 2;
  }

  // With no dependencies at all, the JSON output is null instead of an empty array.
  if (json) {
    *Out << support::json::Encode(results.empty() ? Value(nullptr) : results);
  } else {
    // Agent names and key ids were written by other repositories and key
    // servers: cleaned before they reach the terminal.
    auto clean = [](std::string_view s) { return render::sanitize(s, 300); };
    for (size_t i = 0; i < shown.size(); ++i) {
      const Value& r = results[i];
      auto entry = l->Dependencies.find(shown[i]->ID);
      // The verified value is taken from the JSON result, which omits it when the lock has none.
      // In that case the word "unverified" is printed.
      const std::string verified = r.contains("verified") ? r["verified"].get<std::string>() : "unverified";
      support::Print(*Out, "{}: commits {} ({}), cards {}, origin-required {}\n", shown[i]->ID,
                     r["commitPolicy"].get<std::string>(), verified, r["cardPolicy"].get<std::string>(),
                     r["cardOrigin"].get<bool>());
      // A dependency missing from the lock still gets its policy line, just with no key lines.
      if (entry == l->Dependencies.end()) continue;
      for (const auto& [agent, key] : entry->second.CardsKeys) {
        support::Print(*Out, "  {}: key {} {}\n", clean(agent), clean(key.KeyID), clean(key.Thumbprint));
      }
    }
  }
  // The count goes to Err even in JSON mode, which keeps Out parseable.
  support::Print(*Err, "{} trust declaration(s)\n", shown.size());
  return 0;
}

}  // namespace modpact::cli
