// modpact who as a user and an assistant run it: the module's own owners and
// a cached dependency's, in text and JSON, every refusal with its message
// and exit code, and another repository's text cleaned before it is shown.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;

// The fixture: a module with agents and a policy, its lock, and the cache
// holding the manifests of lib and zed as the cache writer lays them out.
void copyOwners(const Sandbox& sb) {
  fs::copy(MODPACT_FIXTURES "/owners", sb.Dir(), fs::copy_options::recursive);
}

// A JSON fragment moved two spaces to the left: the routed contacts sit one
// level less deep than the agent's own.
std::string outdent(std::string s) {
  for (size_t at = s.find("\n  "); at != std::string::npos; at = s.find("\n  ", at + 1)) s.erase(at + 1, 2);
  return s;
}

const std::string kBudget = "contact budget (published, not enforced): daily=1, weekly=3\n";

TEST(Who, ModuleText) {
  Sandbox sb;
  copyOwners(sb);
  struct Case {
    std::vector<std::string> words;
    std::string out, err;
  };
  const Case cases[] = {
      {{"who"},
       kBudget +
           "app-owner (owner)\n- email owner@example.com; weekdays\n"
           "app-src (owner) (external requests not accepted)\n- https://app.example/help\n",
       "2 agent(s) declared for question\n"},
      // The better scope first, exact contacts before fallbacks; options
      // after the words they follow, the last of a repeated one wins.
      {{"who", "--intent", "bug", "--path", "src/a.go", "--intent", "change"},
       kBudget +
           "app-src (owner) (external requests not accepted)\n"
           "- github-issue acme/app labels=change,triage\n- https://app.example/help\n"
           "app-owner (owner)\n- email owner@example.com; weekdays\n",
       "2 agent(s) declared for change\n"},
      {{"who", "--path", "./docs/x.md", "--intent", "change"},
       kBudget + "app-owner (owner)\n- email owner@example.com; weekdays\n", "1 agent(s) declared for change\n"},
      // A value word is taken whatever it looks like.
      {{"who", "--intent", "--json"},
       kBudget +
           "app-owner (owner)\n- email owner@example.com; weekdays\n"
           "app-src (owner) (external requests not accepted)\n- https://app.example/help\n",
       "2 agent(s) declared for --json\n"},
  };
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 0) << c.words.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
}

TEST(Who, ModuleJSON) {
  Sandbox sb;
  copyOwners(sb);
  Result r = sb.Run({"who", "--json", "--intent", "change", "--path", "src/a.go"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "2 agent(s) declared for change\n");
  const std::string srcContacts = R"([
          {
            "intents": [
              "change"
            ],
            "kind": "github-issue",
            "labels": [
              "change",
              "triage"
            ],
            "repo": "acme/app"
          },
          {
            "intents": [
              "*"
            ],
            "kind": "url",
            "url": "https://app.example/help"
          }
        ])";
  const std::string ownerContacts = R"([
          {
            "address": "owner@example.com",
            "intents": [
              "*"
            ],
            "kind": "email",
            "note": "weekdays"
          }
        ])";
  EXPECT_EQ(r.out, R"({
  "module": "app",
  "intent": "change",
  "role": "owner",
  "contactBudget": {
    "daily": "1",
    "weekly": "3"
  },
  "matches": [
    {
      "agent": {
        "name": "app-src",
        "role": "owner",
        "scope": [
          "src/**"
        ],
        "contacts": )" + srcContacts + R"(,
        "trust": {
          "accepts-external": false
        }
      },
      "contacts": )" + outdent(srcContacts) + R"(,
      "acceptsExternal": false
    },
    {
      "agent": {
        "name": "app-owner",
        "role": "owner",
        "contacts": )" + ownerContacts + R"(
      },
      "contacts": )" + outdent(ownerContacts) + R"(
    }
  ]
}
)");
}

TEST(Who, DependencyIsCleanedAndStamped) {
  Sandbox sb;
  copyOwners(sb);
  Result text = sb.Run({"who", "lib"});
  ASSERT_EQ(text.code, 0) << text.err;
  // The escape sequences of lib's note never reach the terminal.
  EXPECT_EQ(text.out,
            "contact budget (published, not enforced): weekly=2\n"
            "lib-owner (owner)\n"
            "- email lib@example.com; Reply ]0;pwned within a day\n"
            "- https://lib.example/issues\n");
  EXPECT_EQ(text.err, "1 agent(s) declared for question\n");

  Result json = sb.Run({"who", "lib", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const std::string contacts = R"([
          {
            "address": "lib@example.com",
            "intents": [
              "question"
            ],
            "kind": "email",
            "note": "Reply ]0;pwned within a day"
          },
          {
            "intents": [
              "*"
            ],
            "kind": "url",
            "url": "https://lib.example/issues"
          }
        ])";
  EXPECT_EQ(json.out, R"({
  "contactBudget": {
    "weekly": "2"
  },
  "intent": "question",
  "matches": [
    {
      "agent": {
        "contacts": )" + contacts + R"(,
        "description": "Owns [31mlib [0m",
        "name": "lib-owner",
        "role": "owner"
      },
      "contacts": )" + outdent(contacts) + R"(
    }
  ],
  "module": "lib",
  "origin": "lib@0123456",
  "role": "owner",
  "untrustedFields": [
    "/matches"
  ]
}
)");
  EXPECT_EQ(json.err, "1 agent(s) declared for question\n");
}

TEST(Who, DependencyMissingFromTheLockIsUnlocked) {
  Sandbox sb;
  copyOwners(sb);
  fs::remove(sb.Dir() + "/pactmodule.lock");
  Result r = sb.Run({"who", "zed", "--json", "--intent", "bug"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n  \"origin\": \"zed@unlocked\",\n"), std::string::npos) << r.out;
}

TEST(Who, Refusals) {
  Sandbox sb;
  copyOwners(sb);
  // A manifest where "../../x" below the cache would lead, which must not be read.
  WriteFile(sb.Dir() + "/x/pactmodule.yml", "schema: 1\nmodule: {id: x}\n");
  WriteFile(sb.Dir() + "/.modpact/cache/bad/pactmodule.yml", "schema: 1\nmodule: {id: Not_Valid}\n");
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"who", "--intent"}, "who: --intent needs a value\n"},
      {{"who", "lib", "--path"}, "who: --path needs a value\n"},
      {{"who", "--verbose"}, "who: unknown option --verbose\n"},
      {{"who", "-"}, "who: unknown option -\n"},
      {{"who", "lib", "zed"}, "who: only one module id is allowed\n"},
      {{"who", "../../x"}, "who: invalid dependency id \"../../x\"\n"},
      {{"who", "../../x", "--json"}, "who: invalid dependency id \"../../x\"\n"},
      {{"who", "Lib"}, "who: invalid dependency id \"Lib\"\n"},
      // Not a dependency of the module: no fetch could bring its cache.
      {{"who", "gone"}, "who: unknown dependency gone\n"},
      {{"who", "bad"},
       "who: .modpact/cache/bad/pactmodule.yml: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n"},
      {{"who", "--intent", "incident"},
       "nobody is declared for \"incident\" on app; routed role is oncall; owner is app-owner\n"},
      {{"who", "zed", "--intent", "question"},
       "nobody is declared for \"question\" on zed; routed role is owner; owner is zed-owner\n"},
      {{"who", "zed", "--intent", "a\tb", "--json"},
       "nobody is declared for \"a\\tb\" on zed; routed role is owner; owner is zed-owner\n"},
  };
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 2) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
    EXPECT_EQ(r.out, "") << c.words.back();
  }

  Sandbox empty;
  Result r = empty.Run({"who"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "who: open pactmodule.yml: no such file or directory\n");
}

}  // namespace
}  // namespace modpact::e2e
