// The steps behind contact, visible to contact and its tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/routing/routing.h"
#include "internal/support/error.h"

namespace modpact::cli::detail {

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

}  // namespace modpact::cli::detail
