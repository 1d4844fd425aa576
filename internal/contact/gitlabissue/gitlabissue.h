// The GitLab issue driver: glab when it is on the search path, else the
// REST API with the consumer's token, else the instruction record for a
// human.
#pragma once

#include <string>
#include <string_view>

#include "internal/contact/contact.h"
#include "internal/contact/forge/issue.h"

namespace modpact::gitlabissue {

class Driver : public contact::Driver, public forge::IssueServices {
 public:
  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return "gitlab-issue"; }
};

// Whether the contact's server may receive the consumer's token: the public
// host or a trusted origin. The report and Deliver decide alike.
bool Reachable(const forge::IssueServices& s, const manifest::Contact& c);

// The last line of the output that holds more than white space, trimmed.
std::string lastNonEmptyLine(std::string_view out);

}  // namespace modpact::gitlabissue
