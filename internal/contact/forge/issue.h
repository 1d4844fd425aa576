// What the GitHub, GitLab and Gitea issue drivers share: their replaceable
// services, the consumer's tokens, the rule of which hosts may receive a
// token (or a tool that would use one), and the REST call that creates an
// issue and reads its reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/contact/contact.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http/http.h"
#include "internal/support/json/value.h"

namespace modpact::forge {

using LookPathFunc = std::function<support::Result<std::string>(std::string_view name)>;
using RunFunc = std::function<support::Result<std::string>(
    const support::Context& ctx, const std::string& program, const std::vector<std::string>& args,
    std::string_view stdinText, const std::optional<std::vector<std::string>>& env)>;
// The value of a variable, "" when it is unset.
using GetenvFunc = std::function<std::string(std::string_view name)>;

// The services of an issue driver; an absent one takes its default: the
// process's HTTP client, the search-path lookup, Run of this package and the
// process environment. TrustedOrigins are the https origins that the
// consumer lists in settings.contact.allow-http: besides the forge's public
// host, only those receive the consumer's token.
struct IssueServices {
  std::shared_ptr<const support::http::Client> Client;
  LookPathFunc LookPath;
  RunFunc Run;
  GetenvFunc Getenv;
  std::vector<std::string> TrustedOrigins;

  const support::http::Client& client() const;
  support::Result<std::string> lookPath(std::string_view name) const;
  support::Result<std::string> run(const support::Context& ctx, const std::string& program,
                                   const std::vector<std::string>& args, std::string_view stdinText,
                                   const std::optional<std::vector<std::string>>& env) const;
  std::string getenv(std::string_view name) const;

  // The first of the variables that is set and not empty, or "".
  std::string Token(std::initializer_list<std::string_view> names) const;
  // Whether a token may go to the origin: one of the forge's public
  // origins, or one the consumer trusts. An empty origin never may.
  bool MayReceiveToken(std::string_view origin, std::initializer_list<std::string_view> publicOrigins) const;
};

// TokenOrigin is "https://" and the host (with its port) of an https URL
// without user information, or "" for any other text.
std::string TokenOrigin(std::string_view url);

// ServerOrigin is the origin a tool reaches for a contact's server: the
// server trimmed, less one trailing "/" and a leading "https://", taken as
// an https host; "" when that is no plain host.
std::string ServerOrigin(std::string_view server);

// Untrusted is the instruction record for a server that may not receive the
// consumer's token: the record of Instruction, its note naming the origin
// the consumer would have to list.
contact::Record Untrusted(std::string_view agent, std::string_view kind, std::string_view message,
                          const manifest::Contact& c, std::string_view origin);

// Created is the record of an issue that a tool or the REST API created.
contact::Record Created(std::string_view agent, std::string_view kind, std::string id, std::string url,
                        std::string_view driver);

// Owner and name of a repo written as owner/name (leading and trailing "/"
// aside), neither empty, "." nor "..".
struct OwnerName {
  std::string owner, name;
};
std::optional<OwnerName> SplitOwnerName(std::string_view repo);

// RestCall sends one request of a REST way and decodes the first JSON value
// of a reply with a 2xx status. Errors, after the kind: "REST: CAUSE" with
// the transport error's text, "REST EXCERPT" for an unaccepted reply, "REST
// response: CAUSE" for a reply that does not decode. A request that cannot be
// formed fails with that error unwrapped.
support::Result<support::json::Value> RestCall(const support::Context& ctx, const IssueServices& s,
                                               std::string_view kind, std::string method, std::string url,
                                               support::http::Headers headers, std::string body = "");

// The members that a reply may carry: a text or an integer, absent or null
// as "" or 0; a member of another type fails as the decoder of a record
// would.
support::Result<std::string> ReplyText(const support::json::Value& reply, const std::string& member);
support::Result<long long> ReplyInteger(const support::json::Value& reply, const std::string& member);

}  // namespace modpact::forge
