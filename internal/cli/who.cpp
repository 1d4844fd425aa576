// who: the agents that answer an intent for a path, with their contacts,
// on the module itself or on a dependency's cached manifest.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/dependency_manifest.h"
#include "internal/cli/options.h"
#include "internal/cli/untrusted.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/routing/routing.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"

namespace modpact::cli {
namespace {

using support::json::Value;

// The first agent whose role is "owner", or "none".
std::string ownerName(const manifest::Manifest& m) {
  // Agents are scanned in declaration order, so with two owners only the first is named; a
  // manifest with no agents, or none with that role, yields the fallback.
  for (const manifest::Agent& a : m.Agents) {
    if (a.Role == "owner") return a.Name;
  }
  return "none";
}

// The JSON document of --json: "module", "intent", "role", "contactBudget"
// (left out when empty) and "matches", each match its agent, routed
// contacts and, when the agent's trust block sets it, "acceptsExternal".
support::Result<Value> whoOutput(const manifest::Manifest& m, const std::string& intent,
                                 const routing::Resolution& r) {
  Value doc = Value::object();
  doc["module"] = m.Module.ID;
  doc["intent"] = intent;
  doc["role"] = r.Role;
  // The budget member is written only when a policy exists and has entries, so a missing policy
  // and an empty budget look the same to a reader of the JSON.
  if (m.Policy && !m.Policy->ContactBudget.empty()) {
    Value budget = Value::object();
    for (const auto& [key, value] : m.Policy->ContactBudget) budget[key] = value;
    doc["contactBudget"] = std::move(budget);
  }
  Value matches = Value::array();
  for (const routing::Match& match : r.Matches) {
    Value entry = Value::object();
    // Conversion can fail; the first failing agent or contact ends the whole document with its
    // error, so --json never prints a partial matches list.
    auto agent = manifest::ToJSON(match.Agent);
    if (!agent) return support::Fail(agent.error());
    entry["agent"] = std::move(*agent);
    Value contacts = Value::array();
    for (const manifest::Contact& c : match.Contacts) {
      auto j = manifest::MarshalJSON(c);
      if (!j) return support::Fail(j.error());
      contacts.push_back(std::move(*j));
    }
    entry["contacts"] = std::move(contacts);
    // Written only when the trust block holds a value, so false appears explicitly while an unset
    // value leaves the member out.
    if (match.Agent.Trust && match.Agent.Trust->AcceptsExternal) {
      entry["acceptsExternal"] = *match.Agent.Trust->AcceptsExternal;
    }
    matches.push_back(std::move(entry));
  }
  doc["matches"] = std::move(matches);
  return doc;
}

}  // namespace

constexpr Option kWho[] = {
    {.name = "--json"},
    {.name = "--intent", .kind = OptionKind::Value},
    {.name = "--path", .kind = OptionKind::Value},
};
constexpr OptionTable kWhoOptions{
    .command = "who", .options = kWho, .positionals = Positionals::One, .tooMany = "only one module id is allowed"};

// Exit codes: 2 for bad options, a manifest that will not load or an intent nobody answers; 1 when
// the JSON document cannot be built; 0 otherwise.
int App::who(const std::vector<std::string>& args) {
  auto opts = Read<kWhoOptions>(args, *Err);
  if (!opts) return 2;
  bool json = opts->Flag<"--json">();
  // Without --intent the lookup uses "question"; without --path the empty path goes to routing as
  // it is.
  std::string intent = opts->Value<"--intent">().value_or("question");
  std::string path = opts->Value<"--path">().value_or("");
  std::optional<std::string> id;
  if (!opts->Args().empty()) id = opts->Args().front();

  // A dependency's manifest is another repository's text: what of it
  // reaches the terminal is cleaned as machine output is, so control
  // characters (escape sequences) never do.
  const bool foreign = id.has_value();
  auto clean = [&](std::string_view s) { return foreign ? render::sanitize(s, 300) : std::string(s); };

  // A positional id switches the source from pactmodule.yml at the root to the dependency's cached
  // manifest; either load error is printed with the who prefix.
  support::Result<manifest::Manifest> loaded =
      foreign ? loadDependencyManifest(root(), *id) : manifest::Load(support::path::Join(root(), "pactmodule.yml"));
  if (!loaded) {
    support::Print(*Err, "who: {}\n", loaded.error());
    return 2;
  }
  const manifest::Manifest& m = *loaded;

  routing::Resolution r = routing::Resolve(m, intent, path);
  if (r.Matches.empty()) {
    // The intent is the user's own argument, so it is quoted rather than cleaned; every value that
    // came from the manifest or from routing is cleaned.
    support::Print(*Err, "nobody is declared for {} on {}; routed role is {}; owner is {}\n", support::text::Quote(intent),
                   clean(m.Module.ID), clean(r.Role), clean(ownerName(m)));
    return 2;
  }

  if (json) {
    auto doc = whoOutput(m, intent, r);
    if (!doc) {
      support::Print(*Err, "who: {}\n", doc.error());
      return 1;
    }
    // Only for a dependency is the document passed through dependencyMachineObject with its origin
    // text and the "/matches" path, and only after whoOutput has succeeded.
    if (foreign) *doc = dependencyMachineObject(*doc, originText(root(), *id), {"/matches"});
    *Out << support::json::Encode(*doc);
  } else {
    if (m.Policy && !m.Policy->ContactBudget.empty()) {
      std::string entries;
      for (const auto& [key, value] : m.Policy->ContactBudget) {
        if (!entries.empty()) entries += ", ";
        entries += clean(key) + "=" + clean(value);
      }
      support::Print(*Out, "contact budget (published, not enforced): {}\n", entries);
    }
    for (const routing::Match& match : r.Matches) {
      // An empty AcceptsExternal compares unequal to false, so only an explicit false marks the
      // agent; no trust block or an unset value prints the bare name and role.
      const bool refusesExternal = match.Agent.Trust && match.Agent.Trust->AcceptsExternal == false;
      support::Print(*Out, "{} ({}){}\n", clean(match.Agent.Name), clean(match.Agent.Role),
                     refusesExternal ? " (external requests not accepted)" : "");
      for (const manifest::Contact& c : match.Contacts) {
        std::string line = clean(routing::ContactText(c));
        // A contact line is its routed text, then "; " and the note when one is set.
        if (!c.Note.empty()) line += "; " + clean(c.Note);
        support::Print(*Out, "- {}\n", line);
      }
    }
  }
  // The count goes to the error stream in both modes, so standard output carries only the JSON or
  // the listing.
  support::Print(*Err, "{} agent(s) declared for {}\n", r.Matches.size(), intent);
  return 0;
}

}  // namespace modpact::cli
