// The GitHub issue driver: gh when it is on the search path, else the REST
// API with the consumer's token, else the instruction record for a human.
#pragma once

#include <string>

#include "internal/contact/contact.h"
#include "internal/contact/forge/issue.h"

namespace modpact::githubissue {

class Driver : public contact::Driver, public forge::IssueServices {
 public:
  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return "github-issue"; }
};

// Whether the contact's way would reach a host that may receive the
// consumer's token: the public host, the host of GITHUB_API_URL for the
// REST way, or a trusted origin. The report and Deliver decide alike.
bool Reachable(const forge::IssueServices& s, const manifest::Contact& c, bool tool);

}  // namespace modpact::githubissue
