/*
 * Table tests for CheckOrigins and its helpers. Each case runs through the raw-bytes form and,
 * when the bytes decode, through the decoded form as well, and both must give the same result. The
 * decoded form must not decode again. The smaller tests pin the spellings that sameGitIdentity,
 * repositoryHost, sameRepositoryHost and originIn accept or refuse.
 */
#include "internal/a2a/origin.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/a2a/detail.h"

namespace modpact::a2a {
namespace {

// A card with the given interface URLs and, when repository is set, a module
// extension naming it.
std::string CardOf(const std::vector<std::string>& urls, const std::string& repository = "") {
  // The JSON is built by formatting, without escaping, so the URLs and repositories passed in must
  // not contain quotes or backslashes.
  std::string interfaces;
  for (const auto& u : urls) {
    if (!interfaces.empty()) interfaces += ",";
    interfaces += fmt::format(R"({{"url":"{}","protocolBinding":"JSONRPC","protocolVersion":"1.0"}})", u);
  }
  std::string caps = "{}";
  if (!repository.empty()) {
    // A decoy extension comes first, with another uri and a foreign repository. The "same
    // repository" cases pass only if the second entry's uri is the one declaredRepository looks
    // for and the decoy is skipped.
    caps = fmt::format(
        R"({{"extensions":[{{"uri":"https://other.example/ext","params":{{"repository":"https://evil.example/x"}}}},)"
        R"({{"uri":"https://modpact.dev/ext/module/v1","params":{{"repository":"{}"}}}}]}})",
        repository);
  }
  return fmt::format(R"({{"name":"bot","supportedInterfaces":[{}],"capabilities":{}}})", interfaces, caps);
}

// kRepo and kGit differ only by ".git", which the Git identity drops.
const std::string kRepo = "https://git.example.com/acme/pay";
const std::string kGit = "https://git.example.com/acme/pay.git";

TEST(CheckOrigins, Rules) {
  struct Case {
    std::string name;
    std::string raw;
    std::string location;
    std::string moduleRepo;
    std::string git;
    std::vector<std::string> origins;
    // Otherwise the exact text that the error must have.
    std::string want;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"same repository in scp-like form, read from the repository",
       CardOf({"https://elsewhere.example/rpc"}, "git@GIT.example.com:acme/pay.git/"), "agents/bot.json", kRepo, kGit,
       {}, ""},
      {"same repository, ssh form", CardOf({"https://elsewhere.example/rpc"}, "ssh://git@git.example.com/acme/pay"),
       "agents/bot.json", kRepo, kGit, {}, ""},
      {"a served card cannot vouch for itself",
       CardOf({"https://git.example.com/rpc", "https://elsewhere.example/rpc"}, kGit),
       "https://git.example.com/card.json", kRepo, kGit, {},
       "trust: origin mismatch: https://elsewhere.example/rpc does not match module.repository"},
      {"a served card on the repository host passes", CardOf({"https://git.example.com/rpc"}, kGit),
       "https://GIT.example.com/card.json", kRepo, kGit, {}, ""},
      {"another repository, interfaces on the repository host",
       CardOf({"https://git.example.com/rpc"}, "https://git.example.com/acme/other"), "bot.json", kRepo, kGit, {}, ""},
      {"another repository, an interface on a third host",
       CardOf({"https://git.example.com/rpc", "https://third.example/rpc"}, "https://git.example.com/acme/other"),
       "bot.json", kRepo, kGit, {},
       "trust: origin mismatch: https://third.example/rpc does not match module.repository"},
      {"the card location is checked first", CardOf({"https://third.example/rpc"}), "https://cards.example/bot.json",
       kRepo, kGit, {}, "trust: origin mismatch: https://cards.example/bot.json does not match module.repository"},
      {"listed origin with a trailing slash", CardOf({"https://Agents.example.com/rpc"}), "bot.json", kRepo, kGit,
       {"https://agents.example.com/"}, ""},
      {"an explicit default port is another origin", CardOf({"https://agents.example.com:443/rpc"}), "bot.json",
       kRepo, kGit, {"https://agents.example.com"},
       "trust: origin mismatch: https://agents.example.com:443/rpc is not in trust.origins"},
      {"a listed origin with a path never matches", CardOf({"https://agents.example.com/rpc"}), "bot.json", kRepo,
       kGit, {"https://agents.example.com/rpc"},
       "trust: origin mismatch: https://agents.example.com/rpc is not in trust.origins"},
      {"origins replace the repository host", CardOf({"https://git.example.com/rpc"}), "bot.json", kRepo, kGit,
       {"https://agents.example.com"},
       "trust: origin mismatch: https://git.example.com/rpc is not in trust.origins"},
      {"scp-like module repository, host in other case", CardOf({"https://GIT.EXAMPLE.COM/rpc"}), "bot.json",
       "git@git.example.com:acme/pay.git", kGit, {}, ""},
      {"empty module repository fails every absolute candidate", CardOf({"https://git.example.com/rpc"}), "bot.json",
       "", kGit, {}, "trust: origin mismatch: https://git.example.com/rpc does not match module.repository"},
      {"relative interface URLs are skipped", CardOf({"/rpc", "rpc"}), "bot.json", "", kGit, {}, ""},
      {"legacy url is no candidate", R"({"url":"https://third.example/rpc"})", "https://git.example.com/bot.json",
       kRepo, kGit, {}, ""},
      {"trailing JSON before anything else", CardOf({}, kGit) + "{}", "bot.json", kRepo, kGit, {},
       "card contains trailing JSON"},
      {"an empty git URL never matches", CardOf({"https://third.example/rpc"}, kGit), "bot.json", kRepo, "", {},
       "trust: origin mismatch: https://third.example/rpc does not match module.repository"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = CheckOrigins(c.raw, c.location, c.moduleRepo, c.git, c.origins);
    // The whole error text is compared, so any change to a message's wording fails these cases.
    EXPECT_EQ(st ? "" : st.error().Text(), c.want);
    // The form over a decoded card judges the same, without decoding again.
    if (auto decoded = Decode(c.raw)) {
      // The count is expected to stay zero across the call on the already decoded card.
      DecodeCounter count;
      auto again = CheckOrigins(*decoded, c.location, c.moduleRepo, c.git, c.origins);
      EXPECT_EQ(again ? "" : again.error().Text(), c.want);
      EXPECT_EQ(count.Count(), 0);
    }
  }
}

TEST(SameGitIdentity, Forms) {
  const std::string https = "https://GitHub.com/Owner/Repo";
  // Each of these spellings must reduce to the same lower-case host/owner/repo as the https form:
  // scp-like, ssh with the git user, a "git+" prefix with a trailing slash, surrounding spaces
  // with ".git", and plain http.
  for (const char* same : {"git@github.com:owner/repo.git", "ssh://git@github.com/owner/repo", "git+https://github.com/owner/repo/",
                           "  https://github.com/owner/repo.git  ", "http://github.com/owner/repo"}) {
    EXPECT_TRUE(detail::sameGitIdentity(https, same)) << same;
  }
  // Each differs after reduction: the ssh port stays, a user other than git stays, the repository
  // name differs, an empty text never matches, and only one ".git" is removed.
  for (const char* other : {"ssh://git@github.com:22/owner/repo", "ssh://me@github.com/owner/repo",
                            "https://github.com/owner/repo2", "", "https://github.com/owner/repo.git.git"}) {
    EXPECT_FALSE(detail::sameGitIdentity(https, other)) << other;
  }
  // Without a ":" the "git@" goes all the same.
  EXPECT_TRUE(detail::sameGitIdentity("git@host/path", "host/path"));
}

TEST(RepositoryHost, Forms) {
  // "[::1]" shows the scp-like reading taking the text before the first ":", which is just "[" and
  // trims to ""; a bracketed host in a real URL comes from the URL parser instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://git.example.com:8443/a/b", "git.example.com"},
      {"git@git.example.com:a/b.git", "git.example.com"},
      {"user@[git.example.com]:a/b", "git.example.com"},
      {"user@[::1]:a/b", ""},  // the part before the first ":" is "["
      {"https://[fe80::1]/x", "fe80::1"},
      {"/srv/git/repo", ""},
      {"", ""},
  };
  for (const auto& [repo, host] : cases) EXPECT_EQ(detail::repositoryHost(repo), host) << repo;
  // A local path has no host, so nothing can match it.
  EXPECT_FALSE(detail::sameRepositoryHost("https://[::1]:9/x", "/srv/git/repo"));
  // The candidate's port 9 is ignored, and the brackets around the scp-like host are trimmed, so
  // the hosts compare equal in lower case.
  EXPECT_TRUE(detail::sameRepositoryHost("https://GIT.example.com:9/x", "user@[git.example.com]:a/b"));
  // originIn needs a scheme and a host: text that does not parse, and a mailto URL with no host,
  // match nothing, not even a list holding the same text.
  EXPECT_FALSE(detail::originIn("not a url", {"not a url"}));
  EXPECT_FALSE(detail::originIn("mailto:a@b.example", {"mailto:"}));
}

}  // namespace
}  // namespace modpact::a2a
