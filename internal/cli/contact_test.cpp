/*
 * Tests for the contact command's helper steps and for one full run of the command. parse and
 * module build manifests from YAML text, so each case states only its repository, organisation
 * entries and whether its owner refuses outside requests. The Boundary cases route a "question"
 * through routing::Resolve before they ask externalRequestRefused, so the matches carry the
 * owner's trust setting. ContactApp joins an App to a temporary root and in-memory streams. The
 * last test runs the same command line twice: once as an MCP invocation and once from a plain CLI
 * session.
 */
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/cli/contact_detail.h"
#include "internal/manifest/load.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

// A manifest that does not parse records a failure showing the parser's text and the YAML. A
// default Manifest is then returned, so the test goes on and its later expectations fail instead
// of the test stopping here.
manifest::Manifest parse(const std::string& yaml) {
  auto m = manifest::Parse(yaml);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text()) << "\n" << yaml;
  return m.value_or(manifest::Manifest{});
}

// A manifest with the repository and organisation entries given, and one
// owner that refuses outside requests when refuses is set.
manifest::Manifest module(const std::string& id, const std::string& repository,
                          const std::vector<std::string>& organisation, bool refuses = false) {
  // Every value is pasted into the YAML as given, so ids and organisation entries must not need
  // escaping beyond the double quotes added here.
  std::string yaml = "schema: 1\nmodule:\n  id: " + id + "\n";
  if (!repository.empty()) yaml += "  repository: \"" + repository + "\"\n";
  yaml += "agents:\n  - name: " + id + "-owner\n    role: owner\n";
  // The flow mapping puts accepts-external false on the single owner, which is the agent that
  // externalRequestRefused looks at.
  if (refuses) yaml += "    trust: {accepts-external: false}\n";
  // The catch-all "*" contact lets routing::Resolve find this owner for any intent, among them the
  // "question" of the Boundary test.
  yaml += "    contacts:\n      - {intents: [\"*\"], kind: url, url: \"https://x.example\"}\n";
  // With an empty list no settings block is written, so moduleOrganisations falls back on
  // module.repository.
  if (!organisation.empty()) {
    yaml += "settings:\n  organisation:\n";
    for (const std::string& o : organisation) yaml += "    - \"" + o + "\"\n";
  }
  return parse(yaml);
}

TEST(Organisation, NormalFormOfEachSpelling) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"https://GitHub.com/Owner/name.git", "github.com/owner"},
      {"git@github.com:Acme/lib.git", "github.com/acme"},
      {"git+ssh://git@github.com/acme/lib", "github.com/acme"},
      {"git+https://github.com/acme/lib", "github.com/acme"},
      {"ssh://user@host.example/acme/lib", "user@host.example/acme"},
      {"https://github.com/acme", "github.com/acme"},
      {"  https://github.com/acme/  ", "github.com/acme"},
      {"github.com/ACME/lib/sub", "github.com/acme"},
      {"github.com", "github.com"},
      {"https://GitLab.example.com", "gitlab.example.com"},
      {"https://git.example.com:8443/Team/repo", "git.example.com:8443/team"},
      {"ssh://git@host:2222/o/n.git", "host:2222/o"},
      {"git@host:o", "host/o"},
      {"git@host", "host"},
      {"a//b", "a//b"},
      {"/", ""},
      {"", ""},
  };
  // Each failure names its input, because one loop checks all the cases.
  for (const auto& c : cases) EXPECT_EQ(detail::gitOrganisation(c.in), c.want) << c.in;

  EXPECT_EQ(detail::moduleOrganisations(module("a", "https://github.com/Acme/a", {})),
            (std::vector<std::string>{"github.com/acme"}));
  // The settings speak for the module; its repository is then not looked at.
  EXPECT_EQ(detail::moduleOrganisations(module("a", "https://github.com/acme/a", {"gitlab.com/Team", "git@h:x/y"})),
            (std::vector<std::string>{"gitlab.com/team", "h/x"}));
  // With no repository and no organisation entries there is nothing to speak for, and the list is
  // empty.
  EXPECT_EQ(detail::moduleOrganisations(module("a", "", {})), std::vector<std::string>{});
}

TEST(Boundary, RefusedOnlyWhenAnOwnerRefusesAndNoOrganisationIsShared) {
  const manifest::Manifest refusing = module("lib", "https://github.com/acme/lib", {}, true);
  const manifest::Manifest open = module("lib", "https://github.com/acme/lib", {}, false);
  const manifest::Manifest viaSettings = module("lib", "https://github.com/other/lib", {"https://github.com/acme"}, true);
  const manifest::Manifest noOrg = module("lib", "", {}, true);

  const manifest::Manifest sameOrg = module("app", "git@github.com:acme/app.git", {});
  const manifest::Manifest sameOrgCase = module("app", "https://GITHUB.com/ACME/app", {});
  const manifest::Manifest otherOrg = module("app", "https://github.com/elsewhere/app", {});
  const manifest::Manifest listsIt = module("app", "https://github.com/elsewhere/app", {"github.com/x", "github.com/acme"});
  const manifest::Manifest ownNoOrg = module("app", "", {});

  // dep is a reference, bound to the manifests above, which outlive the loop.
  struct Case {
    const char* name;
    const manifest::Manifest* own;
    const manifest::Manifest& dep;
    bool refused;
  };
  const Case cases[] = {
      {"open owner, no own manifest", nullptr, open, false},
      {"open owner, other organisation", &otherOrg, open, false},
      {"same organisation", &sameOrg, refusing, false},
      {"letter case differs", &sameOrgCase, refusing, false},
      {"other organisation", &otherOrg, refusing, true},
      {"own settings list it", &listsIt, refusing, false},
      {"dependency's settings speak for it", &sameOrg, viaSettings, false},
      {"no own manifest", nullptr, refusing, true},
      {"own has no organisation", &ownNoOrg, refusing, true},
      {"dependency has no organisation", &sameOrg, noOrg, true},
  };
  for (const auto& c : cases) {
    // The owner's catch-all contact makes the "question" resolve to it, so the matches always hold
    // that one owner and its trust setting.
    const routing::Resolution r = routing::Resolve(c.dep, "question", "");
    EXPECT_EQ(detail::externalRequestRefused(c.own, c.dep, r.Matches), c.refused) << c.name;
  }
}

TEST(Consent, AllowHTTPHoldsTheExactOrigin) {
  const manifest::Manifest own = parse(
      "schema: 1\nmodule: {id: app}\nsettings:\n  contact:\n"
      "    allow-http: [\"https://hooks.example.com\", \"https://api.example.com:8443\"]\n");
  struct Case {
    std::string url;
    bool allowed;
  };
  // The scheme is compared without letter case ("HTTPS" passes), but the host is compared with it
  // ("Hooks" fails). The port must match the entry exactly: ":443" fails against an entry that has
  // no port, and a missing port fails against ":8443". User information before the host is not
  // part of the origin.
  const Case cases[] = {
      {"https://hooks.example.com/notify?m={module}", true},
      {"HTTPS://hooks.example.com/x", true},
      {"https://api.example.com:8443/v1", true},
      {"https://api.example.com/v1", false},
      {"https://hooks.example.com:443/x", false},
      {"http://hooks.example.com/x", false},
      {"https://user@hooks.example.com/x", true},
      {"https://Hooks.example.com/x", false},
      {"not a url at all %zz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::consumerAllowsHTTP(&own, c.url), c.allowed) << c.url;
  // With no own manifest, or one that has no allow-http list, no URL is allowed.
  EXPECT_FALSE(detail::consumerAllowsHTTP(nullptr, "https://hooks.example.com/x"));
  const manifest::Manifest bare = parse("schema: 1\nmodule: {id: app}\n");
  EXPECT_FALSE(detail::consumerAllowsHTTP(&bare, "https://hooks.example.com"));
}

// ESC, newline, tab and CR each become one blank, so "\r\n" turns into two blanks ("b  c"). The
// printable "[2J" that followed the ESC is kept.
TEST(DeliveryFailure, OneLineWithoutControlCharacters) {
  EXPECT_EQ(detail::deliveryFailure("lib\x1b[2J-owner", "x\nkind", support::Error("exec contact: exit status 1: a\tb\r\nc")),
            "contact: lib [2J-owner via x kind: exec contact: exit status 1: a b  c");
  EXPECT_EQ(detail::deliveryFailure("a", "gh", support::Error("plain")), "contact: a via gh: plain");
}

// An App on a temporary root, with in-memory streams.
struct ContactApp {
  testkit::TempDir root{"modpact-contact-"};
  std::ostringstream out, err;
  std::istringstream in;
  App app;
  // The input text is what the contact command reads when its message is given as "-".
  explicit ContactApp(const std::string& input = "") : in(input) {
    app.In = &in;
    app.Out = &out;
    app.Err = &err;
    // Pointing Root at the temporary folder makes the command look for
    // .modpact/cache/lib/pactmodule.yml there.
    app.Root = root.path();
  }
};

TEST(Contact, ExecContactIsRefusedForAnAssistant) {
  ContactApp t("Please rotate the key\n");
  // The question intent has an exec contact and a catch-all url contact, so the exec one is the
  // contact in play.
  t.root.Write(".modpact/cache/lib/pactmodule.yml",
               "schema: 1\nmodule: {id: lib}\nagents:\n  - name: lib-owner\n    role: owner\n    contacts:\n"
               "      - {intents: [question], kind: exec, command: [notify]}\n"
               "      - {intents: [\"*\"], kind: url, url: \"https://lib.example/help\"}\n");
  // Marking the app as an MCP invocation is what makes the exec contact refused: exit 1, the
  // refusal on Err and nothing on Out.
  detail::setMCPInvocation(t.app, true);
  EXPECT_EQ(t.app.Run({"contact", "lib", "--message", "-"}), 1);
  EXPECT_EQ(t.err.str(), "contact: exec contact: refused through MCP; run modpact contact from an approved CLI session\n");
  EXPECT_EQ(t.out.str(), "");

  // The same command line outside an assistant goes on to the driver.
  ContactApp cli("Please rotate the key\n");
  // A second temporary root with the same cached manifest keeps the two runs apart.
  testkit::WriteFile(cli.root / ".modpact/cache/lib/pactmodule.yml",
                      testkit::ReadFile(t.root / ".modpact/cache/lib/pactmodule.yml"));
  // The run succeeds and prints the exec instruction, with the stdin message quoted and its
  // newline escaped as \n.
  EXPECT_EQ(cli.app.Run({"contact", "lib", "--message", "-"}), 0) << cli.err.str();
  EXPECT_EQ(cli.out.str(),
            "agent=\"lib-owner\" kind=exec id=\"notify\" state=instruction"
            " instruction=\"argv \\\"notify\\\" with stdin \\\"Please rotate the key\\\\n\\\"\" driver=instruction\n");
}

}  // namespace
}  // namespace modpact::cli
