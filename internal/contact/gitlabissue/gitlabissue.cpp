#include "internal/contact/gitlabissue/gitlabissue.h"

#include <fmt/format.h>

#include "internal/contact/forge/forge.h"
#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::gitlabissue {
namespace {

namespace json = support::json;

constexpr std::string_view kKind = "gitlab-issue";
constexpr std::string_view kPublicHost = "gitlab.com";
constexpr std::string_view kPublicOrigin = "https://gitlab.com";

std::string origin(const manifest::Contact& c) {
  return c.Server.empty() ? std::string(kPublicOrigin) : forge::ServerOrigin(c.Server);
}

// A project path whose segments are all real names: an empty, "." or ".."
// segment would move the request elsewhere once dot segments are removed.
bool projectPath(std::string_view repo) {
  // Walkthrough: "g/sub/p" yields segments g, sub and p, and is accepted. "a//b" fails on the
  // empty middle segment, "a/" on its empty last segment, and "" on its empty only segment.
  size_t start = 0;
  while (true) {
    const size_t slash = repo.find('/', start);
    const std::string_view seg = repo.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

support::Result<contact::Record> deliverCLI(const support::Context& ctx, const forge::IssueServices& s,
                                            const std::string& glab, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  // The same project path as the REST road: glab must not read a part of it
  // as another host.
  if (!projectPath(c.Repo)) return support::Fail("gitlab-issue: repo must be a project path");
  const std::string body = forge::Body(req.Message);
  // glab reads "-" as a request to open an editor, so the body goes as the
  // option's value; a body that is "-" itself cannot.
  if (body == "-") return forge::Instruction(req.Agent, kKind, req.Message, c);
  std::vector<std::string> args = {"issue", "create", "--repo", c.Repo, "--title", forge::Title(req.Message),
                                   "--description", body};
  for (const std::string& label : c.Labels) {
    args.push_back("--label");
    args.push_back(label);
  }
  // The host is set under both variable names on a copy of the current environment. A non-empty
  // Server is used exactly as written.
  const std::string host = c.Server.empty() ? std::string(kPublicHost) : c.Server;
  std::vector<std::string> env = support::proc::WithEnv(support::proc::Environ(), "GITLAB_HOST", host);
  env = support::proc::WithEnv(std::move(env), "GLAB_HOST", host);
  // glab gets empty stdin, since the body already travels as an argument.
  auto out = s.run(ctx, glab, args, "", env);
  if (!out) return support::Fail(support::Error::Wrap("gitlab-issue: glab", out.error()));
  // The last non-empty trimmed line of output is taken as the issue URL.
  std::string id = lastNonEmptyLine(*out);
  if (id.empty()) return support::Fail("gitlab-issue: glab returned no issue URL");
  return forge::Created(req.Agent, kKind, id, id, "glab");
}

support::Result<contact::Record> deliverREST(const support::Context& ctx, const forge::IssueServices& s,
                                             const std::string& token, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  if (!projectPath(c.Repo)) return support::Fail("gitlab-issue: repo must be a project path");
  std::string_view host = c.Server;
  if (host.ends_with('/')) host.remove_suffix(1);
  if (host.empty()) host = kPublicHost;
  if (host.starts_with("https://")) host.remove_prefix(8);
  const std::string address =
      fmt::format("https://{}/api/v4/projects/{}/issues", host, support::url::PathEscape(c.Repo));
  // Trust is judged on origin(c), not on the host built above. A failing path check returns before
  // this point.
  if (!Reachable(s, c)) return forge::Untrusted(req.Agent, kKind, req.Message, c, origin(c));

  std::string labels;
  // Labels are joined with commas: {"bug","ui"} becomes "bug,ui". No labels give an empty string,
  // not null.
  for (const std::string& label : c.Labels) labels += (labels.empty() ? "" : ",") + label;
  json::Value body = json::Value::object();
  body["description"] = forge::Body(req.Message);
  body["labels"] = labels;
  body["title"] = forge::Title(req.Message);
  auto reply = forge::RestCall(ctx, s, kKind, "POST", address,
                               {{"Content-Type", "application/json"}, {"PRIVATE-TOKEN", token}}, json::Marshal(body));
  if (!reply) return support::Fail(reply.error());
  auto webURL = forge::ReplyText(*reply, "web_url");
  auto iid = forge::ReplyInteger(*reply, "iid");
  if (!webURL || !iid) {
    return support::Fail(support::Error::Wrap("gitlab-issue: REST response", webURL ? iid.error() : webURL.error()));
  }
  std::string id = *webURL;
  // Fallback: an empty web_url with iid 5 gives "group/proj#5". An iid of 0 leaves the id empty
  // and fails.
  if (id.empty() && *iid != 0) id = fmt::format("{}#{}", c.Repo, *iid);
  if (id.empty()) return support::Fail("gitlab-issue: REST returned no issue identifier");
  return forge::Created(req.Agent, kKind, id, *webURL, "gitlab-rest");
}

}  // namespace

// Walkthrough of "a\n  b  \n\n": the lines are "a", "b" and two empty ones, so the result is "b".
// The <= bound lets a final line without a newline be read. An empty input returns "".
std::string lastNonEmptyLine(std::string_view out) {
  std::string last;
  size_t start = 0;
  while (start <= out.size()) {
    const size_t nl = out.find('\n', start);
    const std::string_view line = support::text::TrimSpace(out.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (!line.empty()) last = line;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return last;
}

bool Reachable(const forge::IssueServices& s, const manifest::Contact& c) {
  return s.MayReceiveToken(origin(c), {kPublicOrigin});
}

support::Result<contact::Record> Driver::Deliver(const support::Context& ctx, const contact::Request& req) {
  if (req.DryRun) return forge::Instruction(req.Agent, kKind, req.Message, req.Contact);
  // Once glab is found its result is final: no REST fallback, and the trust check runs before the
  // path check and the process.
  if (auto glab = lookPath("glab")) {
    if (!Reachable(*this, req.Contact)) {
      return forge::Untrusted(req.Agent, kKind, req.Message, req.Contact, origin(req.Contact));
    }
    return deliverCLI(ctx, *this, *glab, req);
  }
  // With neither token set, the result is the instruction rather than an error.
  const std::string token = Token({"GITLAB_TOKEN", "GLAB_TOKEN"});
  if (token.empty()) return forge::Instruction(req.Agent, kKind, req.Message, req.Contact);
  return deliverREST(ctx, *this, token, req);
}

}  // namespace modpact::gitlabissue
