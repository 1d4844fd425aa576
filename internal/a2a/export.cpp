/*
 * Builds the card to publish. The start is either the given card, with its numbers turned into
 * floating-point values, or a card made from the agent's a2a contacts. Export rejects a
 * non-object, rewrites the legacy url layout and stamps every object interface with protocol
 * version "1.0". It then makes capabilities an object and rebuilds its extensions so that the one
 * module extension comes last. Validate runs last, on the finished card. Marshal sorts every
 * object's members before encoding.
 */
#include "internal/a2a/export.h"

#include <utility>

#include <fmt/format.h>

#include "internal/a2a/detail.h"

namespace modpact::a2a {

using support::Fail;
namespace json = support::json;

namespace {

// A card of the agent's a2a contacts, when it names none of its own.
support::Result<Card> fromContacts(const ExportInput& in) {
  // Only "a2a" contacts with a non-empty URL become interfaces, in contact order, each JSONRPC at
  // "1.0".
  const manifest::Agent& agent = in.Agent;
  Card interfaces = Card::array();
  for (const auto& contact : agent.Contacts) {
    if (contact.Kind != "a2a" || contact.URL.empty()) continue;
    Card iface = Card::object();
    iface["url"] = contact.URL;
    iface["protocolBinding"] = "JSONRPC";
    iface["protocolVersion"] = "1.0";
    interfaces.push_back(std::move(iface));
  }
  if (interfaces.empty()) return Fail(fmt::format("agent {} has neither a card nor an a2a contact", agent.Name));

  // Fallback order: the agent's description, then the module's, then the name plus " agent", for
  // example "Owner Bot agent".
  std::string description = agent.Description;
  if (description.empty()) description = in.ModuleDescription;
  if (description.empty()) description = agent.Name + " agent";
  Card card = Card::object();
  card["name"] = agent.Name;
  card["description"] = description;
  // The fixed version and empty skills fill required members, so a contacts-only card can pass
  // Validate.
  card["version"] = "1.0.0";
  card["supportedInterfaces"] = std::move(interfaces);
  card["capabilities"] = Card::object();
  card["defaultInputModes"] = Card::array({"text/plain"});
  card["defaultOutputModes"] = Card::array({"text/plain"});
  card["skills"] = Card::array();
  return card;
}

// Only an object whose "uri" is the string ModuleExtensionURI matches. member gives null for
// non-objects, so those are kept.
bool isModuleExtension(const Card& ext) {
  const Card* uri = detail::member(ext, "uri");
  return uri != nullptr && uri->is_string() && uri->get_ref<const std::string&>() == ModuleExtensionURI;
}

Card moduleExtension(const ExportInput& in) {
  Card scope = Card::array();
  for (const auto& glob : in.Agent.Scope) scope.push_back(glob);
  // With no scope of its own, the agent answers for "**".
  if (scope.empty()) scope.push_back("**");
  Card params = Card::object();
  params["module"] = in.ModuleID;
  params["repository"] = in.Repository;
  params["role"] = in.Agent.Role;
  params["scope"] = std::move(scope);
  // module, repository and role are always written, even when empty; ref only when set.
  if (!in.Ref.empty()) params["ref"] = in.Ref;
  Card ext = Card::object();
  ext["uri"] = ModuleExtensionURI;
  ext["required"] = false;
  ext["params"] = std::move(params);
  return ext;
}

}  // namespace

support::Result<Card> Export(const std::optional<Card>& card, const ExportInput& in) {
  // Export works on the returned value and leaves the given card unchanged.
  support::Result<Card> start = card ? json::FloatNumbers(*card) : fromContacts(in);
  if (!start) return start;
  Card out = std::move(*start);
  // A non-object is refused before any rewrite, named by its JSON type.
  if (!out.is_object()) return Fail(fmt::format("card is a JSON {}, not an object", out.type_name()));

  // Normalizing first means an interface built from a legacy url, version "0.3" or other, is also
  // stamped "1.0".
  detail::normalizeLegacy(out);
  if (Card* interfaces = out.contains("supportedInterfaces") ? &out["supportedInterfaces"] : nullptr;
      interfaces != nullptr && interfaces->is_array()) {
    for (Card& iface : *interfaces) {
      if (iface.is_object()) iface["protocolVersion"] = "1.0";
    }
  }
  // A capabilities of another kind, such as [], is replaced by an empty object, dropping its
  // content so that extensions can be stored.
  if (!out.contains("capabilities") || !out["capabilities"].is_object()) out["capabilities"] = Card::object();

  Card& caps = out["capabilities"];
  Card extensions = Card::array();
  // Every earlier module extension is dropped wherever it stood, and the others keep their order.
  // The fresh one appended after them is then the only module extension, and the last.
  if (const Card* old = detail::member(caps, "extensions"); old != nullptr && old->is_array()) {
    for (const Card& ext : *old) {
      if (!isModuleExtension(ext)) extensions.push_back(ext);
    }
  }
  extensions.push_back(moduleExtension(in));
  caps["extensions"] = std::move(extensions);

  // Validate runs on the finished card, so its problems describe what would be published.
  if (auto st = Validate(out); !st) return Fail(st.error());
  return out;
}

std::string Marshal(const Card& card) { return json::Encode(json::SortKeys(card)); }

}  // namespace modpact::a2a
