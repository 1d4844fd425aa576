// Routing of a request intent to the agents that answer it: intent -> role
// (the policy's intent map, "owner" by default) -> agents of that role whose
// scope covers the path, best match first -> each agent's contacts that
// declare the intent, then those that declare "*". A pure computation over a
// loaded manifest: it reads no file and cannot fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"

namespace modpact::routing {

// One routed agent: the whole agent record and its contacts that serve the
// intent, exact matches first, then "*" fallbacks, each group in declared
// order; never empty.
struct Match {
  manifest::Agent Agent;                    // "agent"
  std::vector<manifest::Contact> Contacts;  // "contacts"
};

// What Resolve gives: the matches, best first, and the routed role.
struct Resolution {
  std::vector<Match> Matches;
  std::string Role;
};

// Resolve routes the intent, and the repository path when it is not empty,
// over the manifest's agents.
Resolution Resolve(const manifest::Manifest& m, std::string_view intent, std::string_view path);

// ContactText is the one-line form of a contact (no line feed): its kind's
// own form, then " key=value" per extension key in byte order of the keys,
// the value as compact JSON. The note is not part of it.
std::string ContactText(const manifest::Contact& c);

}  // namespace modpact::routing
