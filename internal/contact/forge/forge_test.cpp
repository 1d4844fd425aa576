/*
 * Tests the forge helpers against fixed expectations: Title and Body taken from a message, the
 * server prefix and byte cutting of the detail helpers, DeepLink for each forge kind and at the
 * 1800-byte limit, the three forms of the Instruction record, and Run's output, environment and
 * failures. The long-link test reads each link with both Python's urllib.parse and the package's
 * own URL parser, and both must find a body that is a prefix of Body and a title equal to Title.
 * The Run test writes shell scripts into a temporary folder and needs /bin/sh, and the long-link
 * test needs /usr/bin/python3.
 */
#include "internal/contact/forge/forge.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "internal/contact/forge/detail.h"
#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::forge {
namespace {

using namespace std::chrono_literals;
using support::text::Quote;

// Sets only Repo and Server. The empty default server is what gives a Gitea contact no link.
manifest::Contact contactOf(std::string repo, std::string server = "") {
  manifest::Contact c;
  c.Repo = std::move(repo);
  c.Server = std::move(server);
  return c;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The cases show that hashes are removed before the trimming: "  # word" opens with blanks, so its
// "#" stays. The length counts code points: 81 "é" (162 bytes) are cut to 77 and "...", while 80
// "é" (160 bytes) stay whole.
TEST(Title, FirstLineWithTextCutTo80CodePoints) {
  const std::string a80(80, 'a');
  const std::string e81 = repeat("\u00e9", 81);
  struct Case {
    std::string message, want;
  };
  const Case cases[] = {
      {"\n\n## Fix the parser \nmore\n# and more", "Fix the parser"},
      {"\n  \n#\n###   \n\t\n", "modpact contact request"},
      {"", "modpact contact request"},
      // "#" is removed only where it opens the line.
      {"  # word", "# word"},
      {"#Title#", "Title#"},
      {"title\r\nbody", "title"},
      {a80, a80},
      {a80 + "b", std::string(77, 'a') + "..."},
      {e81, repeat("\u00e9", 77) + "..."},
      {repeat("\u00e9", 80), repeat("\u00e9", 80)},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(c.message), c.want) << Quote(c.message);
  // Only the outer white space goes; the inner blank line is kept.
  EXPECT_EQ(Body("\n  Fix it\n\nplease \n"), "Fix it\n\nplease");
}

TEST(Detail, HttpsServerAndTruncateBytes) {
  struct Server {
    std::string in, want;
  };
  const Server servers[] = {
      {" https://git.example.org/ ", "https://git.example.org"},
      {"git.example.org", "https://git.example.org"},
      {"git.example.org:3000", "https://git.example.org:3000"},
      {"http://git.example.org", "https://http://git.example.org"},
      {"", "https://"},
      {"h//", "https://h/"},
  };
  for (const auto& s : servers) EXPECT_EQ(detail::httpsServer(s.in), s.want) << s.in;

  struct Cut {
    std::string in;
    long long n;
    std::string want;
  };
  // "\U0001F600" is 4 bytes, so a cut at 3 keeps nothing. In "a\xe2\x82", which is no whole
  // character, a cut at 2 keeps the lone "\xe2".
  const Cut cuts[] = {
      {"a\u00e9", 2, "a"},        {"a\u00e9", 3, "a\u00e9"}, {"abc", 0, ""}, {"abc", -4, ""},
      {"abc", 9, "abc"},          {"ab\xff", 2, "ab"},       {"a\xe2\x82", 2, "a\xe2"},
      {"\U0001F600x", 4, "\U0001F600"}, {"\U0001F600", 3, ""},
  };
  for (const auto& c : cuts) EXPECT_EQ(detail::truncateBytes(c.in, c.n), c.want) << Quote(c.in) << " " << c.n;
}

TEST(DeepLink, FormsOfEachForge) {
  const std::string msg = "Fix it\nDetails & more";
  // The body comes before the title. Spaces become "+", the newline "%0A" and "&" "%26".
  const std::string query = "?body=Fix+it%0ADetails+%26+more&title=Fix+it";
  struct Case {
    std::string kind;
    manifest::Contact contact;
    std::string want;
  };
  // GitLab uses "/-/issues/new" with issue[description] and issue[title] (brackets escaped).
  // Bitbucket ignores the server. A Gitea server that is empty or only "/" after trimming gives
  // "", as does an unknown kind.
  const Case cases[] = {
      {"github-issue", contactOf("/owner/name/"), "https://github.com/owner/name/issues/new" + query},
      {"github-issue", contactOf("owner/name", " https://ghe.example.com/ "),
       "https://ghe.example.com/owner/name/issues/new" + query},
      {"github-issue", contactOf("owner/name", "ghe.example.com"), "https://ghe.example.com/owner/name/issues/new" + query},
      // An http origin gets "https://" in front of its scheme.
      {"github-issue", contactOf("o/n", "http://ghe.example.com"), "https://http://ghe.example.com/o/n/issues/new" + query},
      {"gitlab-issue", contactOf("group/sub/proj"),
       "https://gitlab.com/group/sub/proj/-/issues/new?issue%5Bdescription%5D=Fix+it%0ADetails+%26+more&issue%5Btitle%5D=Fix+it"},
      {"gitlab-issue", contactOf("g/p", "gitlab.example.com:8443"),
       "https://gitlab.example.com:8443/g/p/-/issues/new?issue%5Bdescription%5D=Fix+it%0ADetails+%26+more&issue%5Btitle%5D=Fix+it"},
      {"gitea-issue", contactOf("o/n", "git.example.org"), "https://git.example.org/o/n/issues/new" + query},
      {"gitea-issue", contactOf("o/n"), ""},
      {"gitea-issue", contactOf("o/n", "  /"), ""},
      {"bitbucket-issue", contactOf("team/repo", "ignored.example.com"), "https://bitbucket.org/team/repo/issues/new" + query},
      // The path is escaped as a path.
      {"github-issue", contactOf("acme/my lib"), "https://github.com/acme/my%20lib/issues/new" + query},
      {"jira", contactOf("o/n", "jira.example.com"), ""},
      {"url", contactOf("o/n"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeepLink(c.kind, msg, c.contact), c.want) << c.kind << " " << c.contact.Repo << " " << c.contact.Server;
  }
}

// What an independent parser (Python's urllib.parse) reads from a link: the
// address without its query and the query's parameters, each decoded
// strictly as UTF-8, so a cut inside a character or an escape fails.
support::json::Value pythonReads(const std::string& link) {
  // strict_parsing and errors='strict' make Python raise on a bad escape or a cut UTF-8 sequence,
  // so such a link prints no JSON and the has_value check fails.
  const std::string script =
      "import json, sys, urllib.parse as p\n"
      "u = p.urlsplit(sys.argv[1])\n"
      "q = p.parse_qs(u.query, keep_blank_values=True, strict_parsing=True, errors='strict')\n"
      "print(json.dumps({'base': p.urlunsplit((u.scheme, u.netloc, u.path, '', '')), 'query': q}))\n";
  std::string out = testkit::RunTool("", "/usr/bin/python3", {"-c", script, link});
  auto v = support::json::Parse(out);
  EXPECT_TRUE(v.has_value()) << out;
  return v.value_or(support::json::Value());
}

TEST(DeepLink, LongMessagesAreCutAtCharactersAndKeepTheTitle) {
  const manifest::Contact gh = contactOf("acme/lib");
  const std::string base = "https://github.com/acme/lib/issues/new";
  struct Case {
    std::string name, message;
    bool cut;
  };
  // "short" fits and stays whole. The others pass 1800 bytes and must be cut to a non-empty
  // prefix. In "escapes", every character but the blank needs escaping, so the encoded body is
  // much longer than the message.
  const Case cases[] = {
      {"short", "## Parser crash\n\nIt crashes on {}.", false},
      {"kilobytes", "Parser crash\n" + repeat("The parser fails on nested input; ", 200), true},
      {"multi-byte", "\u00dcberlauf im Parser\n" + repeat("\u00fc\u4e16\U0001F600 ", 700), true},
      {"escapes", "Symbols\n" + repeat("&=%+#?/ ", 400), true},
  };
  for (const auto& c : cases) {
    const std::string link = DeepLink("github-issue", c.message, gh);
    ASSERT_FALSE(link.empty()) << c.name;
    EXPECT_LE(link.size(), kLinkBytes) << c.name;

    support::json::Value py = pythonReads(link);
    EXPECT_EQ(py["base"], base) << c.name;
    ASSERT_EQ(py["query"]["title"].size(), 1u) << c.name << ": " << link;
    // The title survives a cut body because the title parameter is written after it.
    EXPECT_EQ(py["query"]["title"][0], Title(c.message)) << c.name;
    ASSERT_EQ(py["query"]["body"].size(), 1u) << c.name;
    const std::string body = py["query"]["body"][0].get<std::string>();
    const std::string whole = Body(c.message);
    EXPECT_TRUE(whole.starts_with(body)) << c.name;
    if (c.cut) {
      EXPECT_LT(body.size(), whole.size()) << c.name;
      EXPECT_GT(body.size(), 0u) << c.name;
    } else {
      EXPECT_EQ(body, whole) << c.name;
    }

    // Our own parser reads the same.
    auto u = support::url::Parse(link);
    ASSERT_TRUE(u.has_value()) << link;
    const support::url::Values want = {{"body", {body}}, {"title", {Title(c.message)}}};
    // The package's own parser must yield exactly these two parameters, no more.
    EXPECT_EQ(u->Query(), want) << c.name;
  }
}

// 33 + "?body=" (6) + "T%0A" (4) + "&title=T" (8) = 51, so 1749 'x' make exactly 1800 bytes.
TEST(DeepLink, LimitsOfTheAddress) {
  const std::string base = "https://github.com/o/n/issues/new";  // 33 bytes
  // An address of exactly 1800 bytes stays whole: 33 + "?body=" + "T%0A" +
  // the rest + "&title=T".
  const std::string fits = "T\n" + std::string(kLinkBytes - 51, 'x');
  const std::string link = DeepLink("github-issue", fits, contactOf("o/n"));
  EXPECT_EQ(link, base + "?body=T%0A" + std::string(kLinkBytes - 51, 'x') + "&title=T");
  EXPECT_EQ(link.size(), kLinkBytes);

  // One byte more: the body is held to its budget, 1720 less the base and
  // the title.
  const std::string over = fits + "x";
  // The raw body is held to 1720 - 33 (base) - 1 (title) = 1686 bytes, "T\n" plus 1684 'x'. The
  // link then has 33 + 6 + 4 + 1684 + 8 = 1735 bytes.
  EXPECT_EQ(DeepLink("github-issue", over, contactOf("o/n")),
            base + "?body=T%0A" + std::string(kBodyBudget - 33 - 1 - 2, 'x') + "&title=T");

  // A base and title that leave no budget: an empty body parameter.
  const std::string longRepo = "o/" + std::string(1700, 'r');
  // The base is 19 + 1702 + 11 = 1732 bytes, over the 1720 budget, so the body's budget is
  // negative and it is cut to "". The whole link is 1747 bytes and still fits 1800.
  EXPECT_EQ(DeepLink("github-issue", "Hi\n" + std::string(200, 'b'), contactOf(longRepo)),
            "https://github.com/" + longRepo + "/issues/new?body=&title=Hi");

  // A base that cannot fit even without a body: no link, and the
  // instruction names the repository.
  const std::string tooLong = "o/" + std::string(1790, 'r');
  // A base of 19 + 1792 + 11 = 1822 bytes passes 1800 even with an empty body.
  EXPECT_EQ(DeepLink("github-issue", "Hi", contactOf(tooLong)), "");
  EXPECT_EQ(Instruction("a", "github-issue", "Hi", contactOf(tooLong)).Instruction, "create an issue in " + tooLong);
}

TEST(Instruction, LinkElseRepositoryElseBareText) {
  struct Case {
    std::string kind;
    manifest::Contact contact;
    std::string id, instruction;
  };
  // The link strips the leading "/" of "/o/n", but the instruction names the repo as written. An
  // unknown kind gives no link yet still names the repo.
  const Case cases[] = {
      {"github-issue", contactOf("/o/n"), "https://github.com/o/n/issues/new?body=Hi&title=Hi",
       "create an issue using https://github.com/o/n/issues/new?body=Hi&title=Hi"},
      {"gitea-issue", contactOf("/o/n"), "", "create an issue in /o/n"},
      {"gitea-issue", contactOf(""), "", "create an issue"},
      {"jira", contactOf("o/n"), "", "create an issue in o/n"},
  };
  for (const auto& c : cases) {
    contact::Record r = Instruction("lib-owner", c.kind, "Hi", c.contact);
    EXPECT_EQ(r.Agent, "lib-owner");
    EXPECT_EQ(r.Kind, c.kind);
    EXPECT_EQ(r.ID, c.id) << c.kind;
    EXPECT_EQ(r.State, "instruction");
    EXPECT_EQ(r.Driver, "instruction");
    EXPECT_EQ(r.Instruction, c.instruction) << c.kind;
    EXPECT_EQ(r.URL, "");
    EXPECT_EQ(r.Note, "");
  }
}

TEST(Run, OutputStdinEnvironmentAndFailures) {
  testkit::TempDir dir("modpact-forge-");
  // The script echoes its standard input, then FORGE_TEST between bars. This shows both the text
  // fed in and the environment actually used.
  const std::string echo = dir.Write("echo-in", "#!/bin/sh\ncat\nprintf '|%s|' \"$FORGE_TEST\"\n", true);
  const std::string fail =
      dir.Write("fail", "#!/bin/sh\nprintf 'two\\t words\\n\\033[31m' >&2\necho partial\nexit 1\n", true);
  const std::string slow = dir.Write("slow", "#!/bin/sh\nexec sleep 30\n", true);
  support::Context ctx;

  testkit::EnvGuard inherited("FORGE_TEST", "inherited");
  EXPECT_EQ(forge::Run(ctx, echo, {}, "body\n", std::nullopt).value_or("?"), "body\n|inherited|");
  EXPECT_EQ(forge::Run(ctx, echo, {}, "", std::vector<std::string>{"PATH=/usr/bin:/bin", "FORGE_TEST=exact"}).value_or("?"), "|exact|");
  // env prints only A and B, so an explicit environment replaces this process's environment
  // entirely.
  EXPECT_EQ(forge::Run(ctx, "/usr/bin/env", {}, "", std::vector<std::string>{"A=1", "B=2"}).value_or("?"), "A=1\nB=2\n");

  // Standard output ("partial") is dropped on failure. The tab, newline and ESC of standard error
  // become blanks and collapse into single spaces.
  auto failed = forge::Run(ctx, fail, {"x"}, "", std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "exit status 1: two words [31m");
  EXPECT_TRUE(failed.error().Is(support::ErrorKind::ExitStatus));

  auto missing = forge::Run(ctx, dir / "absent", {}, "", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(support::ErrorKind::StartFailed)) << missing.error().Text();
  // The program never started, so the captured standard error is empty and the text ends right
  // after ": ".
  EXPECT_TRUE(missing.error().Text().ends_with(": ")) << missing.error().Text();

  // The script uses exec, so sleep replaces the shell, and the process killed at the 200 ms
  // deadline is the one sleeping.
  auto killed = forge::Run(ctx.WithTimeout(200ms), slow, {}, "", std::nullopt);
  ASSERT_FALSE(killed.has_value());
  EXPECT_TRUE(killed.error().Is(support::ErrorKind::DeadlineExceeded)) << killed.error().Text();
}

}  // namespace
}  // namespace modpact::forge
