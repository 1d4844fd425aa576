// The steps behind the command layer's public operations, visible to the
// package's own code and tests only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/all/all.h"
#include "internal/cli/wire_engine.h"
#include "internal/manifest/records.h"
#include "internal/routing/routing.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::cli::detail {

// rewireSet over the given adapters, in their order.
support::Result<std::vector<WireOutcome>> rewireSetUsing(const support::Context& ctx, const std::string& dir,
                                                         const std::optional<manifest::Manifest>& oldManifest,
                                                         const std::optional<manifest::Manifest>& newManifest,
                                                         bool refresh, const adapters::AdapterList& list,
                                                         const manifest::Dependency& oldDep,
                                                         const manifest::Dependency& newDep,
                                                         const manifest::LockedDependency& newLocked);

// What the words of add ask for.
struct AddOptions {
  std::string URL;            // the Git URL, without a "#" ref suffix
  std::string Ref;            // the ref of the suffix; empty: none given
  std::string Path = ".";     // the dependency's folder in its repository
  std::string ID;             // the module id expected; empty: any
  std::string Track = "locked";
  std::string Vendor;         // "", "submodule" or "copy"
  std::string VendorPath;
  std::optional<std::vector<std::string>> Wire;  // absent unless an option set it
  bool NoRefresh = false;
  bool InsecureSkipSigners = false;
};
// parseAdd reads add's words, compared exactly; a value option takes the
// next word whatever it is. A "#" after the scheme's "://" (or from the
// third character of a URL without one) separates a ref from the URL.
support::Result<AddOptions> parseAdd(const std::vector<std::string>& words);

// The organisation of a Git URL, repository or settings entry: host and
// owner ("github.com/acme") in lower case, from the https, scp and
// scheme-host-owner forms alike; a host alone (with its port) stays whole.
std::string gitOrganisation(std::string_view text);
// The organisations a manifest speaks for: its settings.organisation
// entries, else its module.repository, each as gitOrganisation gives it.
std::vector<std::string> moduleOrganisations(const manifest::Manifest& m);
// Whether the owners' boundary refuses a request: only when a routed agent
// sets trust.accepts-external to false, and then unless the two manifests
// (own may be absent) share an organisation, compared without letter case.
bool externalRequestRefused(const manifest::Manifest* own, const manifest::Manifest& dep,
                            const std::vector<routing::Match>& matches);
// Whether the own manifest's settings.contact.allow-http holds, exactly, the
// URL's scheme, "://" and host (with its port when it has one).
bool consumerAllowsHTTP(const manifest::Manifest* own, std::string_view url);
// The line of a failed delivery, "contact: AGENT via KIND: ERROR", with
// every control character made a blank.
std::string deliveryFailure(std::string_view agent, std::string_view kind, const support::Error& e);

// The repository text without user information: a URL that carries some
// is written back without it; any other text (an scp-like "git@host:path"
// among them) is returned unchanged.
std::string stripURLUserinfo(std::string_view repository);

}  // namespace modpact::cli::detail
