#include "internal/contact/forge/forge.h"

#include <vector>

#include "internal/contact/forge/detail.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::forge {
namespace {

namespace url = support::url;

constexpr std::string_view kGitHubHost = "github.com";
constexpr std::string_view kGitLabHost = "gitlab.com";
constexpr std::string_view kBitbucketHost = "bitbucket.org";

// The new-issue address of a kind before its query, and the names of its
// title and body parameters.
struct LinkForm {
  std::string base;
  std::string_view titleParam = "title";
  std::string_view bodyParam = "body";
};

std::string_view trimSlashes(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string_view withoutTrailingSlash(std::string_view s) {
  if (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::optional<LinkForm> linkForm(std::string_view kind, const manifest::Contact& c) {
  const std::string_view server = withoutTrailingSlash(support::text::TrimSpace(c.Server));
  const std::string repo(trimSlashes(c.Repo));
  auto origin = [&](std::string_view publicHost) {
    return server.empty() ? "https://" + std::string(publicHost) : detail::httpsServer(server);
  };
  if (kind == "github-issue") return LinkForm{origin(kGitHubHost) + "/" + repo + "/issues/new"};
  if (kind == "gitlab-issue") {
    return LinkForm{origin(kGitLabHost) + "/" + repo + "/-/issues/new", "issue[title]", "issue[description]"};
  }
  if (kind == "gitea-issue") return LinkForm{detail::httpsServer(server) + "/" + repo + "/issues/new"};
  if (kind == "bitbucket-issue") return LinkForm{"https://" + std::string(kBitbucketHost) + "/" + repo + "/issues/new"};
  return std::nullopt;
}

}  // namespace

namespace detail {

std::string httpsServer(std::string_view server) {
  std::string_view s = withoutTrailingSlash(support::text::TrimSpace(server));
  if (s.starts_with("https://")) return std::string(s);
  return "https://" + std::string(s);
}

std::string truncateBytes(std::string_view s, long long n) {
  if (n < 1) return "";
  while (s.size() > static_cast<unsigned long long>(n)) s.remove_suffix(support::text::DecodeLastRune(s).Width);
  return std::string(s);
}

}  // namespace detail

std::string Title(std::string_view message) {
  while (true) {
    const size_t lf = message.find('\n');
    std::string_view line = message.substr(0, lf);
    while (line.starts_with('#')) line.remove_prefix(1);
    line = support::text::TrimSpace(line);
    if (!line.empty()) {
      if (support::text::RuneCount(line) <= kTitleRunes) return std::string(line);
      return std::string(support::text::CutRunes(line, kTitleRunes - 3)) + "...";
    }
    if (lf == std::string_view::npos) return "modpact contact request";
    message.remove_prefix(lf + 1);
  }
}

std::string Body(std::string_view message) { return std::string(support::text::TrimSpace(message)); }

std::string DeepLink(std::string_view kind, std::string_view message, const manifest::Contact& c) {
  const std::optional<LinkForm> form = linkForm(kind, c);
  if (!form) return "";
  auto u = url::Parse(form->base);
  if (!u || u->Host.empty()) return "";

  const std::string title = Title(message);
  url::Values query = u->Query();
  query[std::string(form->titleParam)] = {title};
  auto linkWith = [&](std::string_view body) {
    query[std::string(form->bodyParam)] = {std::string(body)};
    u->RawQuery = url::Encode(query);
    return u->String();
  };

  const std::string body = Body(message);
  std::string link = linkWith(body);
  if (link.size() <= kLinkBytes) return link;

  // Too long: the body is first held to its budget, then cut further, at a
  // character boundary, to the longest prefix whose encoded address fits.
  // Encoding can more than triple a byte, so the budget alone cannot tell.
  const long long budget = static_cast<long long>(kBodyBudget) - static_cast<long long>(form->base.size()) -
                           static_cast<long long>(title.size());
  const std::string held = detail::truncateBytes(body, budget);
  std::vector<size_t> cuts{0};
  for (size_t i = 0; i < held.size();) {
    i += support::text::DecodeRune(held, i).Width;
    cuts.push_back(i);
  }
  auto fits = [&](size_t cut) { return linkWith(std::string_view(held).substr(0, cut)).size() <= kLinkBytes; };
  if (!fits(0)) return "";
  size_t lo = 0, hi = cuts.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (fits(cuts[mid])) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return linkWith(std::string_view(held).substr(0, cuts[lo]));
}

contact::Record Instruction(std::string_view agent, std::string_view kind, std::string_view message,
                            const manifest::Contact& c) {
  const std::string link = DeepLink(kind, message, c);
  std::string text = "create an issue";
  if (!link.empty()) {
    text += " using " + link;
  } else if (!c.Repo.empty()) {
    text += " in " + c.Repo;
  }
  contact::Record r;
  r.Agent = std::string(agent);
  r.Kind = std::string(kind);
  r.ID = link;
  r.State = "instruction";
  r.Driver = "instruction";
  r.Instruction = std::move(text);
  return r;
}

support::Result<std::string> Run(const support::Context& ctx, const std::string& program,
                                 const std::vector<std::string>& args, std::string_view stdinText,
                                 const std::optional<std::vector<std::string>>& env) {
  support::proc::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.env = env;
  cmd.stdinData = std::string(stdinText);
  support::proc::RunResult r = support::proc::RunCapture(ctx, cmd);
  if (r.error) {
    return support::Fail(support::Error::WithCause(r.error.Text() + ": " + Sanitize(r.output.err), r.error));
  }
  return std::move(r.output.out);
}

std::string Sanitize(std::string_view text) { return support::text::Excerpt(text); }

}  // namespace modpact::forge
