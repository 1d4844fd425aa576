/*
 * Implements the services shared by the issue drivers. Each unset hook of IssueServices falls back
 * to a process default. Token chooses the consumer's credential, and MayReceiveToken decides
 * whether an origin may get it. TokenOrigin and ServerOrigin reduce a URL or a contact's server to
 * an https origin for that exact comparison. RestCall sends one request, and ReplyText and
 * ReplyInteger read the members of its JSON reply; the Gitea driver checks the origin before
 * calling RestCall with a token and returns Untrusted's record when the origin is refused.
 */
#include "internal/contact/forge/issue.h"

#include <cstdlib>

#include <fmt/format.h>

#include "internal/contact/forge/forge.h"
#include "internal/remotehttp/remotehttp.h"
#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::forge {

namespace json = support::json;

const support::http::Client& IssueServices::client() const {
  // A function-local static: created once, on first need, and shared by every services object
  // without a Client.
  static const std::shared_ptr<support::http::Client> fallback = support::http::EnvironmentClient();
  return Client ? *Client : *fallback;
}

support::Result<std::string> IssueServices::lookPath(std::string_view name) const {
  return LookPath ? LookPath(name) : support::proc::LookPath(name);
}

support::Result<std::string> IssueServices::run(const support::Context& ctx, const std::string& program,
                                                const std::vector<std::string>& args, std::string_view stdinText,
                                                const std::optional<std::vector<std::string>>& env) const {
  return Run ? Run(ctx, program, args, stdinText, env) : forge::Run(ctx, program, args, stdinText, env);
}

std::string IssueServices::getenv(std::string_view name) const {
  // Unset and empty both give "", so Token skips both alike.
  if (Getenv) return Getenv(name);
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}

// The order of names is the priority. With {"GITEA_TOKEN", "FORGEJO_TOKEN"} both set, GITEA_TOKEN
// wins.
std::string IssueServices::Token(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    if (std::string v = getenv(name); !v.empty()) return v;
  }
  return "";
}

bool IssueServices::MayReceiveToken(std::string_view origin,
                                    std::initializer_list<std::string_view> publicOrigins) const {
  if (origin.empty()) return false;
  for (std::string_view p : publicOrigins) {
    if (origin == p) return true;
  }
  for (const std::string& trusted : TrustedOrigins) {
    if (origin == trusted) return true;
  }
  return false;
}

std::string TokenOrigin(std::string_view rawURL) {
  auto u = support::url::Parse(rawURL);
  if (!u || u->Scheme != "https" || u->User || u->Host.empty() || u->Hostname().empty()) return "";
  return "https://" + u->Host;
}

std::string ServerOrigin(std::string_view server) {
  std::string_view s = support::text::TrimSpace(server);
  if (s.ends_with('/')) s.remove_suffix(1);
  if (s.starts_with("https://")) s.remove_prefix(8);
  // A plain host, with a port at most: no path, query or user information.
  if (s.find_first_of("/?#@\\") != std::string_view::npos) return "";
  return TokenOrigin("https://" + std::string(s));
}

contact::Record Untrusted(std::string_view agent, std::string_view kind, std::string_view message,
                          const manifest::Contact& c, std::string_view origin) {
  contact::Record r = Instruction(agent, kind, message, c);
  const std::string named = origin.empty() ? "https://" + std::string(support::text::TrimSpace(c.Server))
                                           : std::string(origin);
  r.Note = fmt::format("{} is not in settings.contact.allow-http", named);
  return r;
}

contact::Record Created(std::string_view agent, std::string_view kind, std::string id, std::string url,
                        std::string_view driver) {
  contact::Record r;
  r.Agent = agent;
  r.Kind = kind;
  r.ID = std::move(id);
  r.State = "created";
  r.Driver = driver;
  r.URL = std::move(url);
  return r;
}

// All outer slashes are stripped and the split is at the first inner slash. So "a/b/c" leaves the
// name "b/c", which the loop rejects.
std::optional<OwnerName> SplitOwnerName(std::string_view repo) {
  while (repo.starts_with('/')) repo.remove_prefix(1);
  while (repo.ends_with('/')) repo.remove_suffix(1);
  const size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  OwnerName on{std::string(repo.substr(0, slash)), std::string(repo.substr(slash + 1))};
  for (const std::string& part : {on.owner, on.name}) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return std::nullopt;
  }
  return on;
}

support::Result<json::Value> RestCall(const support::Context& ctx, const IssueServices& s, std::string_view kind,
                                      std::string method, std::string url, support::http::Headers headers,
                                      std::string body) {
  support::http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = std::move(body);
  auto resp = s.client().Do(ctx, req);
  if (!resp) return support::Fail(support::Error::Wrap(fmt::format("{}: REST", kind), resp.error()));
  if (resp->status < 200 || resp->status > 299) {
    // A non-2xx reply fails with an excerpt of the reply, not with its decoded body.
    return support::Fail(fmt::format("{}: REST {}", kind, remotehttp::ErrorResponse(*resp)));
  }
  auto first = json::ParseFirst(resp->body);
  if (!first) return support::Fail(support::Error::Wrap(fmt::format("{}: REST response", kind), first.error()));
  return std::move(first->value);
}

support::Result<std::string> ReplyText(const json::Value& reply, const std::string& member) {
  // A reply that is not an object reads as if every member were absent, not as an error.
  if (!reply.is_object()) return "";
  auto it = reply.find(member);
  if (it == reply.end() || it->is_null()) return "";
  if (!it->is_string()) return support::Fail(fmt::format("member {} is not a string", member));
  return it->get<std::string>();
}

support::Result<long long> ReplyInteger(const json::Value& reply, const std::string& member) {
  if (!reply.is_object()) return 0LL;
  auto it = reply.find(member);
  if (it == reply.end() || it->is_null()) return 0LL;
  // A number with a fraction, such as 3.5, is not an integer and fails.
  if (!it->is_number_integer()) return support::Fail(fmt::format("member {} is not an integer", member));
  return it->get<long long>();
}

}  // namespace modpact::forge
