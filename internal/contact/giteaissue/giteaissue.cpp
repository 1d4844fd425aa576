/*
 * Delivers a gitea-issue contact request. A dry run gets the instruction record. When tea is on
 * the search path, tea creates the issue, but only for a server whose origin the consumer trusts.
 * Otherwise a GITEA_TOKEN or FORGEJO_TOKEN goes to the server's REST API, under the same check,
 * and with neither the request again yields the instruction. The REST road first maps label names
 * to ids by paging through the repository's labels, then posts the issue and builds an identifier
 * from the reply.
 */
#include "internal/contact/giteaissue/giteaissue.h"

#include <map>

#include <fmt/format.h>

#include "internal/contact/forge/forge.h"
#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::giteaissue {
namespace {

namespace json = support::json;

constexpr std::string_view kKind = "gitea-issue";
// Labels are listed a page at a time; the page count is bounded so that a
// server that never ends its list cannot hold the command.
constexpr int kLabelsPerPage = 50;
// At most 100 pages of 50, so at most 5000 labels are read.
constexpr int kMaxLabelPages = 100;

support::Result<contact::Record> deliverCLI(const support::Context& ctx, const forge::IssueServices& s,
                                            const std::string& tea, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  // The same owner/name as the REST road: tea must not read the repo as a
  // path elsewhere on the forge.
  const auto repo = forge::SplitOwnerName(c.Repo);
  if (!repo) return support::Fail("gitea-issue: repo must be owner/name");
  // --login gets the server as written, not its origin. Each label becomes its own --labels pair.
  std::vector<std::string> args = {"issues", "create", "--repo", repo->owner + "/" + repo->name, "--login", c.Server,
                                   "--title", forge::Title(req.Message), "--body", forge::Body(req.Message)};
  for (const std::string& label : c.Labels) {
    args.push_back("--labels");
    args.push_back(label);
  }
  auto out = s.run(ctx, tea, args, "", support::proc::Environ());
  if (!out) return support::Fail(support::Error::Wrap("gitea-issue: tea", out.error()));
  // The trimmed output of tea serves as both the ID and the URL of the record.
  std::string id(support::text::TrimSpace(*out));
  // A run that exits with 0 but prints nothing is still a failure.
  if (id.empty()) return support::Fail("gitea-issue: tea returned no issue identifier");
  return forge::Created(req.Agent, kKind, id, id, "tea");
}

// The ids of the repository's labels by name, read page by page from the
// same host with the same token.
support::Result<std::map<std::string, long long>> labelIDs(const support::Context& ctx, const forge::IssueServices& s,
                                                           const std::string& repoAPI, const std::string& token) {
  std::map<std::string, long long> ids;
  for (int page = 1; page <= kMaxLabelPages; ++page) {
    auto reply = forge::RestCall(ctx, s, kKind, "GET",
                                 fmt::format("{}/labels?limit={}&page={}", repoAPI, kLabelsPerPage, page),
                                 {{"Authorization", "token " + token}});
    if (!reply) return support::Fail(reply.error());
    if (!reply->is_array()) return support::Fail("gitea-issue: REST response: labels are not a list");
    for (const json::Value& label : *reply) {
      auto name = forge::ReplyText(label, "name");
      auto id = forge::ReplyInteger(label, "id");
      if (!name || !id) {
        return support::Fail(support::Error::Wrap("gitea-issue: REST response", name ? id.error() : name.error()));
      }
      // emplace keeps the first id when two labels share a name.
      ids.emplace(*name, *id);
    }
    // A short page ends the list, but a full page asks for one more. So exactly 50 labels take two
    // requests.
    if (reply->size() < static_cast<size_t>(kLabelsPerPage)) break;
  }
  return ids;
}

support::Result<contact::Record> deliverREST(const support::Context& ctx, const forge::IssueServices& s,
                                             const std::string& token, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  const auto repo = forge::SplitOwnerName(c.Repo);
  if (!repo) return support::Fail("gitea-issue: repo must be owner/name");
  std::string_view host = c.Server;
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (host.ends_with('/')) host.remove_suffix(1);
  // Checked before any request carries the token.
  if (!Reachable(s, c)) return forge::Untrusted(req.Agent, kKind, req.Message, c, forge::ServerOrigin(c.Server));
  const std::string repoAPI = fmt::format("https://{}/api/v1/repos/{}/{}", host, support::url::PathEscape(repo->owner),
                                          support::url::PathEscape(repo->name));

  // The API takes label ids, not names: each name is looked up, and one
  // that the repository lacks is left out and named in the note.
  json::Value labels(nullptr);
  std::string missing;
  if (!c.Labels.empty()) {
    auto ids = labelIDs(ctx, s, repoAPI, token);
    if (!ids) return support::Fail(ids.error());
    labels = json::Value::array();
    for (const std::string& name : c.Labels) {
      if (auto it = ids->find(name); it != ids->end()) {
        labels.push_back(it->second);
      } else {
        missing += (missing.empty() ? "" : ", ") + name;
      }
    }
  }
  json::Value body = json::Value::object();
  body["body"] = forge::Body(req.Message);
  body["labels"] = labels;
  body["title"] = forge::Title(req.Message);
  auto reply = forge::RestCall(ctx, s, kKind, "POST", repoAPI + "/issues",
                               {{"Content-Type", "application/json"}, {"Authorization", "token " + token}},
                               json::Marshal(body));
  if (!reply) return support::Fail(reply.error());
  auto htmlURL = forge::ReplyText(*reply, "html_url");
  auto number = forge::ReplyInteger(*reply, "number");
  auto id = forge::ReplyInteger(*reply, "id");
  // The members are checked in the order html_url, number, id, and the first wrong type is
  // returned.
  for (const support::Error* e : {htmlURL ? nullptr : &htmlURL.error(), number ? nullptr : &number.error(),
                                  id ? nullptr : &id.error()}) {
    if (e != nullptr) return support::Fail(support::Error::Wrap("gitea-issue: REST response", *e));
  }
  // The identifier prefers html_url, then "REPO#number", then "REPO#id". For example, an empty
  // html_url with number 7 gives "o/n#7". The record's URL stays html_url even when that is empty.
  std::string ident = *htmlURL;
  if (ident.empty() && *number != 0) ident = fmt::format("{}#{}", c.Repo, *number);
  if (ident.empty() && *id != 0) ident = fmt::format("{}#{}", c.Repo, *id);
  if (ident.empty()) return support::Fail("gitea-issue: REST returned no issue identifier");
  contact::Record r = forge::Created(req.Agent, kKind, ident, *htmlURL, "gitea-rest");
  if (!missing.empty()) r.Note = "labels not found in the repository, left out: " + missing;
  return r;
}

}  // namespace

bool Reachable(const forge::IssueServices& s, const manifest::Contact& c) {
  // Gitea has no public host, so only the consumer's TrustedOrigins qualify.
  return s.MayReceiveToken(forge::ServerOrigin(c.Server), {});
}

support::Result<contact::Record> Driver::Deliver(const support::Context& ctx, const contact::Request& req) {
  // A dry run returns before any lookup or call.
  if (req.DryRun) return forge::Instruction(req.Agent, kKind, req.Message, req.Contact);
  // tea is preferred even when a token is set, and an untrusted server yields a record, not an
  // error.
  if (auto tea = lookPath("tea")) {
    if (!Reachable(*this, req.Contact)) {
      return forge::Untrusted(req.Agent, kKind, req.Message, req.Contact, forge::ServerOrigin(req.Contact.Server));
    }
    return deliverCLI(ctx, *this, *tea, req);
  }
  const std::string token = Token({"GITEA_TOKEN", "FORGEJO_TOKEN"});
  // No tool and no token is not an error: the human gets the instruction.
  if (token.empty()) return forge::Instruction(req.Agent, kKind, req.Message, req.Contact);
  return deliverREST(ctx, *this, token, req);
}

}  // namespace modpact::giteaissue
