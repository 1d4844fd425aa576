/*
 * Files a message as a GitHub issue by one of three ways, which Driver::Deliver picks in order.
 * The gh tool is used if it is on the search path. Otherwise a REST POST goes out with a token
 * from GH_TOKEN or GITHUB_TOKEN. Otherwise the result is an instruction record, which is also the
 * result of every dry run. Both live ways require a repo that forge::SplitOwnerName accepts as
 * owner/name. Both hand an origin that MayReceiveToken does not allow to forge::Untrusted instead
 * of calling out. The origin checked is gh's host for the tool way and the API base's origin for
 * REST.
 */
#include "internal/contact/githubissue/githubissue.h"

#include <fmt/format.h>

#include "internal/contact/forge/forge.h"
#include "internal/support/json/json.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::githubissue {
namespace {

namespace json = support::json;

constexpr std::string_view kKind = "github-issue";
constexpr std::string_view kPublicHost = "github.com";
constexpr std::string_view kPublicAPI = "https://api.github.com";

// Only an empty server or the bare "github.com" counts as public. A server written with a scheme
// goes through the self-hosted paths below.
bool publicServer(std::string_view server) { return server.empty() || server == kPublicHost; }

// The origin gh reaches: the public host, or the server less its scheme.
std::string toolOrigin(const manifest::Contact& c) {
  if (publicServer(c.Server)) return "https://github.com";
  std::string_view s = c.Server;
  if (s.starts_with("https://")) s.remove_prefix(8);
  if (s.starts_with("http://")) s.remove_prefix(7);
  return forge::ServerOrigin(s);
}

// gh's repository argument: owner/name, or host/owner/name off the public
// host. gh reads a repo of three parts as host/owner/name, so only the
// checked owner and name go in: the host is the consumer's server.
std::string repoArgument(const manifest::Contact& c, const forge::OwnerName& repo) {
  const std::string ownerName = repo.owner + "/" + repo.name;
  if (publicServer(c.Server)) return ownerName;
  std::string_view s = c.Server;
  if (s.starts_with("https://")) s.remove_prefix(8);
  if (s.starts_with("http://")) s.remove_prefix(7);
  return std::string(s) + "/" + ownerName;
}

std::string apiBase(const forge::IssueServices& s, const manifest::Contact& c) {
  // A set GITHUB_API_URL replaces the server-derived base, minus one trailing slash. Reachable and
  // deliverREST skip the trust check in that case.
  std::string base = s.getenv("GITHUB_API_URL");
  if (!base.empty()) {
    if (base.ends_with('/')) base.pop_back();
    return base;
  }
  std::string_view server = c.Server;
  if (server.ends_with('/')) server.remove_suffix(1);
  if (publicServer(server)) return std::string(kPublicAPI);
  if (server.starts_with("https://")) return std::string(server) + "/api/v3";
  return "https://" + std::string(server) + "/api/v3";
}

support::Result<contact::Record> deliverGH(const support::Context& ctx, const forge::IssueServices& s,
                                           const std::string& gh, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  const auto repo = forge::SplitOwnerName(c.Repo);
  if (!repo) return support::Fail("github-issue: repo must be owner/name");
  // --body-file "-" has gh read the body from stdin, which is why the full message is passed as
  // run's input below.
  std::vector<std::string> args = {"issue", "create", "--repo", repoArgument(c, *repo), "--title", forge::Title(req.Message),
                                   "--body-file", "-"};
  for (const std::string& label : c.Labels) {
    args.push_back("--label");
    args.push_back(label);
  }
  auto out = s.run(ctx, gh, args, req.Message, std::nullopt);
  if (!out) return support::Fail(support::Error::Wrap("github-issue: gh", out.error()));
  // gh's output is trimmed and used as both the record's id and its url.
  std::string id(support::text::TrimSpace(*out));
  if (id.empty()) return support::Fail("github-issue: gh returned no issue URL");
  return forge::Created(req.Agent, kKind, id, id, "gh");
}

support::Result<contact::Record> deliverREST(const support::Context& ctx, const forge::IssueServices& s,
                                             const std::string& token, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  // A GITHUB_API_URL that cannot be parsed fails here, before the repo or trust checks.
  auto base = support::url::Parse(apiBase(s, c));
  if (!base) return support::Fail(support::Error::Wrap("github-issue: API URL", base.error()));
  // The repository names one project: an empty or dot segment would lead
  // the request, with the token, elsewhere on the forge.
  const auto repo = forge::SplitOwnerName(c.Repo);
  if (!repo) return support::Fail("github-issue: repo must be owner/name");
  // The trust check runs only for a base built from the server. A base from GITHUB_API_URL is used
  // without one, matching Reachable.
  if (s.getenv("GITHUB_API_URL").empty()) {
    const std::string origin = forge::TokenOrigin(base->String());
    if (!s.MayReceiveToken(origin, {kPublicAPI, "https://github.com"})) {
      return forge::Untrusted(req.Agent, kKind, req.Message, c, origin);
    }
  }
  // The issues path is added to whatever path the base has, so "/api/v3" becomes
  // "/api/v3/repos/o/n/issues". Dropping a trailing slash avoids a "//". RawPath is cleared so it
  // cannot disagree with the new Path.
  std::string path = base->Path;
  if (path.ends_with('/')) path.pop_back();
  base->Path = path + "/repos/" + repo->owner + "/" + repo->name + "/issues";
  base->RawPath.clear();

  json::Value body = json::Value::object();
  body["body"] = forge::Body(req.Message);
  // No labels are sent as JSON null, not as an empty array.
  body["labels"] = c.Labels.empty() ? json::Value(nullptr) : json::Value(c.Labels);
  body["title"] = forge::Title(req.Message);
  auto reply = forge::RestCall(ctx, s, kKind, "POST", base->String(),
                               {{"Accept", "application/vnd.github+json"},
                                {"Authorization", "Bearer " + token},
                                {"Content-Type", "application/json"},
                                {"X-GitHub-Api-Version", "2022-11-28"}},
                               json::Marshal(body));
  if (!reply) return support::Fail(reply.error());
  auto htmlURL = forge::ReplyText(*reply, "html_url");
  auto number = forge::ReplyInteger(*reply, "number");
  // Both fields must parse. When both fail, the html_url error is the one reported.
  if (!htmlURL || !number) {
    return support::Fail(support::Error::Wrap("github-issue: REST response", htmlURL ? number.error() : htmlURL.error()));
  }
  std::string id = *htmlURL;
  // Fallback: an empty html_url with number 42 gives "o/n#42", using Repo as written, while the
  // URL stays empty. An empty html_url with number 0 fails.
  if (id.empty() && *number != 0) id = fmt::format("{}#{}", c.Repo, *number);
  if (id.empty()) return support::Fail("github-issue: REST returned no issue identifier");
  return forge::Created(req.Agent, kKind, id, *htmlURL, "github-rest");
}

}  // namespace

bool Reachable(const forge::IssueServices& s, const manifest::Contact& c, bool tool) {
  if (tool) return s.MayReceiveToken(toolOrigin(c), {"https://github.com"});
  if (!s.getenv("GITHUB_API_URL").empty()) return true;
  return s.MayReceiveToken(forge::TokenOrigin(apiBase(s, c)), {kPublicAPI, "https://github.com"});
}

support::Result<contact::Record> Driver::Deliver(const support::Context& ctx, const contact::Request& req) {
  if (req.DryRun) return forge::Instruction(req.Agent, kKind, req.Message, req.Contact);
  // Once gh is found its result is final: a gh failure is returned and REST is not tried. The
  // trust check comes first, so an untrusted server never reaches gh.
  if (auto gh = lookPath("gh")) {
    if (!Reachable(*this, req.Contact, true)) {
      return forge::Untrusted(req.Agent, kKind, req.Message, req.Contact, toolOrigin(req.Contact));
    }
    return deliverGH(ctx, *this, *gh, req);
  }
  // The tests show an empty GH_TOKEN falls through to GITHUB_TOKEN. Finding neither means the
  // instruction, not an error.
  const std::string token = Token({"GH_TOKEN", "GITHUB_TOKEN"});
  if (token.empty()) return forge::Instruction(req.Agent, kKind, req.Message, req.Contact);
  return deliverREST(ctx, *this, token, req);
}

}  // namespace modpact::githubissue
