// The Gitea and Forgejo issue driver: tea when it is on the search path,
// else the REST API with the consumer's token, else the instruction record
// for a human.
#pragma once

#include <string>

#include "internal/contact/contact.h"
#include "internal/contact/forge/issue.h"

namespace modpact::giteaissue {

class Driver : public contact::Driver, public forge::IssueServices {
 public:
  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return "gitea-issue"; }
};

// Whether the contact's server may receive the consumer's token: Gitea has
// no public host, so only a trusted origin. The report and Deliver decide
// alike.
bool Reachable(const forge::IssueServices& s, const manifest::Contact& c);

}  // namespace modpact::giteaissue
