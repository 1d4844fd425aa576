/*
 * Tests Validate and the shared rules. Most tests change a copy of base(), a minimal valid
 * manifest, run Validate and compare the problem texts in order, so they pin both the wording and
 * the order in which the checks run. The contact-requirement and shared-rule tests call the
 * helpers directly with short labels such as "c" and "p". Small factories build dependencies,
 * vendored dependencies and contacts that pass their own basic checks.
 */
#include "internal/manifest/validate.h"

#include <functional>

#include <gtest/gtest.h>

namespace modpact::manifest {
namespace {

// Must follow the text of IDPattern, since Validate quotes it in the message.
const std::string kIDRule = "must match ^[a-z0-9][a-z0-9._-]{0,63}$";

// Each key maps to an empty node, since the rules look only at the key names.
ExtensionMap keys(std::initializer_list<std::string> names) {
  ExtensionMap ext;
  for (const auto& n : names) ext[n] = std::make_shared<support::yaml::Node>();
  return ext;
}

// Schema 1 and a valid module id, so Validate reports no problems for it.
Manifest base() {
  Manifest m;
  m.Schema = 1;
  m.Module.ID = "acme-app";
  return m;
}

// Joined splits the one joined error back into its problems, in order; success gives an empty
// list.
std::vector<std::string> problemsOf(const Manifest& m) {
  auto st = Validate(m);
  if (st) return {};
  std::vector<std::string> out;
  for (const auto& p : st.error().Joined()) out.push_back(p.Text());
  return out;
}

// A wildcard intent, so the intents check never adds to the expected problems.
Contact contact(std::string kind) {
  Contact c;
  c.Intents = {"*"};
  c.Kind = std::move(kind);
  return c;
}

// The git URL is built from the id, so an empty id still satisfies "git: required".
Dependency dep(std::string id) {
  Dependency d;
  d.ID = std::move(id);
  d.Git = "https://example.com/" + d.ID + ".git";
  return d;
}

// An empty path leaves the vendor path to be derived from the vendor folder and the id.
Dependency vendored(std::string id, std::string path) {
  Dependency d = dep(std::move(id));
  d.Vendor = Vendor{};
  d.Vendor->Path = std::move(path);
  return d;
}

// A manifest with one agent holding the given contact.
Manifest withContact(const Contact& c) {
  Manifest m = base();
  Agent a;
  a.Name = "bot";
  a.Role = "owner";
  a.Contacts = {c};
  m.Agents = {a};
  return m;
}

struct Case {
  std::string name;
  std::function<void(Manifest&)> change;
  std::vector<std::string> want;
};

// Each case starts from a fresh base(), so changes never leak between cases.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Manifest m = base();
    c.change(m);
    EXPECT_EQ(problemsOf(m), c.want) << c.name;
  }
}

TEST(Validate, SchemaAndModule) {
  runCases({
      {"valid", [](Manifest&) {}, {}},
      {"empty manifest", [](Manifest& m) { m = Manifest{}; },
       {"schema: must equal 1", "module.id: " + kIDRule}},
      {"older schema", [](Manifest& m) { m.Schema = -1; }, {"schema: must equal 1"}},
      {"unknown keys", [](Manifest& m) {
         m.Extensions = keys({"x-top", "extra"});
         // A bare "x" is not an extension key, because the rule needs the "x-" prefix.
         m.Module.Extensions = keys({"x-mod", "colour", "x"});
       }, {"extra: unknown key", "module.colour: unknown key", "module.x: unknown key"}},
      {"release and moved-to", [](Manifest& m) {
         m.Module.Release = Release{};
         m.Module.Release->Extensions = keys({"rc"});
         m.Module.MovedTo = MovedTo{};
         m.Module.MovedTo->Path = "../elsewhere";
         m.Module.MovedTo->Extensions = keys({"why", "x-why"});
       }, {"module.release.rc: unknown key", "module.moved-to.git: required",
           "module.moved-to.path: must be a relative path without ..",
           "module.moved-to.why: unknown key"}},
      {"exports", [](Manifest& m) {
         Export ok;
         ok.Ecosystem = "any-text";
         ok.Name = "acme";
         Export bad;
         bad.Path = "/abs";
         bad.Extensions = keys({"x-zig-hash", "hash"});
         // The valid export comes first, so only index 1 appears in the problems.
         m.Module.Exports = {ok, bad};
       }, {"module.exports[1].ecosystem: required", "module.exports[1].name: required",
           "module.exports[1].path: must be a relative path without ..",
           "module.exports[1].hash: unknown key"}},
  });
}

TEST(Validate, NewerSchemaIsFoundByTypeAmongOtherProblems) {
  Manifest m = base();
  m.Schema = 2;
  m.Module.ID = "Bad";
  auto st = Validate(m);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "schema 2 is newer than this tool supports (1); upgrade modpact\nmodule.id: " + kIDRule);
  ASSERT_EQ(st.error().Joined().size(), 2u);
  // As finds the typed error inside the joined one, and only the first joined element carries the
  // type.
  const auto* schema = st.error().As<UnsupportedSchemaError>();
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->Schema, 2);
  EXPECT_NE(st.error().Joined()[0].As<UnsupportedSchemaError>(), nullptr);
  EXPECT_EQ(st.error().Joined()[1].As<UnsupportedSchemaError>(), nullptr);
}

TEST(Validate, Surface) {
  // A backslash counts as a slash, so "\src" is absolute and "C:\src" is a drive path. "C:src",
  // "..src" and "src/..x" stay valid because ".." must be a whole element.
  const char* bad[] = {"../src", "src/../x", "src/..", "..", "/src", "\\src", "C:\\src", "c:/src"};
  const char* good[] = {"src", "..src", ".", "src/..x", "a/./b", "C:src"};
  for (const char* s : bad) {
    Manifest m = base();
    m.Module.Surface = s;
    EXPECT_EQ(problemsOf(m),
              std::vector<std::string>{"module.surface: must be a relative path without .."})
        << s;
  }
  for (const char* s : good) {
    Manifest m = base();
    m.Module.Surface = s;
    EXPECT_EQ(problemsOf(m), std::vector<std::string>{}) << s;
  }
}

TEST(Validate, Agents) {
  runCases({
      {"missing name and role, bad scope, unknown key", [](Manifest& m) {
         Agent a;
         // The glob pattern passes; scope entries are checked only as relative paths.
         a.Scope = {"src/**", "../up"};
         a.Extensions = keys({"x-a", "team"});
         m.Agents = {a};
       }, {"agents[0].name: required", "agents[0].role: required",
           "agents[0].scope[1]: must be a relative path without ..",
           "agents[0].team: unknown key"}},
      {"trust", [](Manifest& m) {
         Agent a;
         a.Name = "bot";
         a.Role = "owner";
         a.Trust = Trust{};
         a.Trust->Extensions = keys({"pin"});
         // Index 1 passes because the scheme is lowercased first. Index 3 has no host, and index 4
         // does not read as a URL.
         a.Trust->JWKS = {"https://keys.example/jwks.json", "HTTPS://keys.example/j",
                          "http://keys.example/jwks.json", "https:///nohost", "::bad"};
         a.Trust->Keys = {"abc", " \t"};
         // The port is accepted. A trailing slash, a query or a fragment fails, as does a bare
         // host. Plain http passes, since origins do not require https.
         a.Trust->Origins = {"https://cards.example:8443", "https://cards.example/",
                             "https://cards.example?x=1", "https://cards.example#f",
                             "cards.example", "http://cards.example"};
         a.Trust->JWKSMaxAge = "0s";
         // The first agent is valid, so every problem is labelled agents[1].
         m.Agents = {Agent{}, a};
         m.Agents[0].Name = "first";
         m.Agents[0].Role = "owner";
       }, {"agents[1].trust.pin: unknown key",
           "agents[1].trust.jwks[2]: must be an https URL",
           "agents[1].trust.jwks[3]: must be an https URL",
           "agents[1].trust.jwks[4]: must be an https URL",
           "agents[1].trust.keys[1]: must not be empty",
           "agents[1].trust.origins[1]: must be scheme://host[:port]",
           "agents[1].trust.origins[2]: must be scheme://host[:port]",
           "agents[1].trust.origins[3]: must be scheme://host[:port]",
           "agents[1].trust.origins[4]: must be scheme://host[:port]",
           "agents[1].trust.jwks-max-age: must be a positive duration"}},
  });
}

TEST(Validate, JWKSMaxAge) {
  struct {
    std::string value;
    bool ok;
  } cases[] = {{"", true}, {"24h", true}, {"1ns", true}, {"90s", true},
               {"0", false}, {"-1h", false}, {"day", false}, {"24", false}};
  for (const auto& c : cases) {
    Manifest m = base();
    Agent a;
    a.Name = "bot";
    a.Role = "owner";
    a.Trust = Trust{};
    a.Trust->JWKSMaxAge = c.value;
    m.Agents = {a};
    std::vector<std::string> want;
    if (!c.ok) want = {"agents[0].trust.jwks-max-age: must be a positive duration"};
    EXPECT_EQ(problemsOf(m), want) << c.value;
  }
}

TEST(Validate, PolicyAndSettings) {
  runCases({
      {"policy", [](Manifest& m) {
         m.Policy = Policy{};
         // The intents map is not checked, so any entries pass.
         m.Policy->Intents = {{"anything", "goes"}};
         // A blank key gives a message without the key, and a blank value names its key.
         m.Policy->ContactBudget = {{" ", "1/day"}, {"issues", " "}, {"ok", "2/week"}};
         m.Policy->Extensions = keys({"extra"});
         m.Policy->Consumers = Consumers{};
         m.Policy->Consumers->May = {"fork"};
         m.Policy->Consumers->Extensions = keys({"must"});
       }, {"policy.contact-budget: keys must not be empty",
           "policy.contact-budget.issues: must not be empty", "policy.extra: unknown key",
           "policy.consumers.must: unknown key"}},
      {"settings", [](Manifest& m) {
         m.Settings = Settings{};
         m.Settings->Extensions = keys({"mode"});
         m.Settings->VendorDir = "../v";
         m.Settings->SyncTargets = {"AGENTS.md", "/etc/x"};
         // The empty entry at index 1 fails as blank.
         m.Settings->Organisation = {"acme", ""};
         m.Settings->Contact = ContactSettings{};
         m.Settings->Contact->Extensions = keys({"allow-all"});
         // The port is accepted. Indexes 2 to 5 fail for plain http, a path, a query and a missing
         // scheme.
         m.Settings->Contact->AllowHTTP = {"https://hooks.example", "https://hooks.example:8443",
                                           "http://hooks.example", "https://hooks.example/",
                                           "https://hooks.example?a", "hooks.example"};
         // A slash, a backslash, whitespace and an empty name each fail.
         m.Settings->Contact->AllowExec = {"notify-owner", "/bin/notify", "a\\b", " ", ""};
       }, {"settings.mode: unknown key",
           "settings.vendor-dir: must be a relative path without ..",
           "settings.sync-targets[1]: must be a relative path without ..",
           "settings.organisation[1]: must not be empty",
           "settings.contact.allow-all: unknown key",
           "settings.contact.allow-http[2]: must be an https origin",
           "settings.contact.allow-http[3]: must be an https origin",
           "settings.contact.allow-http[4]: must be an https origin",
           "settings.contact.allow-http[5]: must be an https origin",
           "settings.contact.allow-exec[1]: must be a bare binary name",
           "settings.contact.allow-exec[2]: must be a bare binary name",
           "settings.contact.allow-exec[3]: must be a bare binary name",
           "settings.contact.allow-exec[4]: must be a bare binary name"}},
  });
}

TEST(Validate, Dependencies) {
  runCases({
      {"valid without ids or vendor", [](Manifest& m) {
         // Dependencies without ids are never compared for duplicates.
         m.Dependencies = {dep(""), dep("")};
       }, {}},
      {"id, git, track, path", [](Manifest& m) {
         Dependency a = dep("Bad");
         Dependency b = dep("lib");
         Dependency c = dep("lib");
         c.Git.clear();
         c.Track = "sometimes";
         c.Path = "../x";
         Dependency d = dep("lib");
         d.Track = "floating";
         // Each later repeat of an id gets its own duplicate message.
         m.Dependencies = {a, b, c, d};
       }, {"dependencies[0].id: " + kIDRule, "dependencies[2].id: duplicate \"lib\"",
           "dependencies[2].git: required", "dependencies[2].track: must be locked or floating",
           "dependencies[2].path: must be a relative path without ..",
           "dependencies[3].id: duplicate \"lib\""}},
      {"vendor object", [](Manifest& m) {
         Dependency a = dep("");
         a.Vendor = Vendor{};
         // "link" is not a mode, and the vendor object without an id is reported first.
         a.Vendor->Mode = "link";
         a.Vendor->Extensions = keys({"depth"});
         Dependency b = vendored("b", "third/b");
         b.Vendor->Mode = "copy";
         b.Vendor->Recursive = true;
         Dependency c = vendored("c", "third/c");
         c.Vendor->Mode = "submodule";
         // Recursive is allowed with submodule mode; only copy refuses it.
         c.Vendor->Recursive = true;
         m.Dependencies = {a, b, c};
       }, {"dependencies[0].id: required when vendor is set",
           "dependencies[0].vendor.mode: must be submodule or copy",
           "dependencies[0].vendor.depth: unknown key",
           "dependencies[1].vendor.recursive: copy mode cannot initialise nested submodules"}},
      {"own vendor path inside .git reported once", [](Manifest& m) {
         // The own path is checked, the derived path is not, so the message appears once.
         m.Dependencies = {vendored("x", ".git/modules/x")};
       }, {"dependencies[0].vendor.path: must not be inside .git or .modpact"}},
      {"vendor folder setting inside .modpact", [](Manifest& m) {
         m.Settings = Settings{};
         m.Settings->VendorDir = ".modpact/v";
         // Only a's derived path falls under the folder. b has no vendor object and c has its own
         // path, so neither is reported.
         m.Dependencies = {vendored("a", ""), dep("b"), vendored("c", "own/c")};
       }, {"settings.vendor-dir: must not be inside .git or .modpact",
           "dependencies[0].vendor.path: must not be inside .git or .modpact"}},
      {"nested vendor paths", [](Manifest& m) {
         // "deps/ab" shares a text prefix with "deps/a" but not a folder, so it overlaps nothing.
         m.Dependencies = {vendored("a", "deps/a"), vendored("b", "deps/a/b"),
                           vendored("c", "deps/ab")};
       }, {"dependencies[1].vendor.path: overlaps dependency a vendor path deps/a"}},
      {"derived vendor paths overlap", [](Manifest& m) {
         // The trailing slash is cleaned away, and b's derived "deps/b" then equals a's path.
         m.Dependencies = {vendored("a", "deps/b/"), vendored("b", "")};
       }, {"dependencies[1].vendor.path: overlaps dependency a vendor path deps/b"}},
      {"same path remembers the later id", [](Manifest& m) {
         // b takes over "deps/x", so c's overlap names b, not a.
         m.Dependencies = {vendored("a", "deps/x"), vendored("b", "deps/x"),
                           vendored("c", "deps/x/y")};
       }, {"dependencies[1].vendor.path: overlaps dependency a vendor path deps/x",
           "dependencies[2].vendor.path: overlaps dependency b vendor path deps/x"}},
      {"each earlier overlapping path, in path order", [](Manifest& m) {
         // "/lib" fails the relative rule but is still indexed under the key "lib". d then
         // overlaps three earlier paths, listed in text order, while "lib2" overlaps none.
         m.Dependencies = {vendored("a", "lib/a/x"), vendored("b", "/lib"), vendored("c", "lib/a"),
                           vendored("d", "lib"), vendored("e", "lib2")};
       }, {"dependencies[1].vendor.path: must be a relative path without ..",
           "dependencies[1].vendor.path: overlaps dependency a vendor path lib/a/x",
           "dependencies[2].vendor.path: overlaps dependency b vendor path /lib",
           "dependencies[2].vendor.path: overlaps dependency a vendor path lib/a/x",
           "dependencies[3].vendor.path: overlaps dependency b vendor path /lib",
           "dependencies[3].vendor.path: overlaps dependency c vendor path lib/a",
           "dependencies[3].vendor.path: overlaps dependency a vendor path lib/a/x"}},
      {"dependency without vendor does not overlap", [](Manifest& m) {
         // A dependency without a vendor object is never indexed, so b's path cannot clash with
         // it.
         m.Dependencies = {dep("a"), vendored("b", "deps/a")};
       }, {}},
      {"vendor path equal to or inside the surface", [](Manifest& m) {
         m.Module.Surface = "deps/a";
         // a's derived "deps/a" equals the surface, and b lies inside both the surface and a's
         // path.
         m.Dependencies = {vendored("a", ""), vendored("b", "deps/a/b/")};
       }, {"dependencies[0].vendor.path: must not overlap module.surface",
           "dependencies[1].vendor.path: must not overlap module.surface",
           "dependencies[1].vendor.path: overlaps dependency a vendor path deps/a"}},
      {"surface dot overlaps nothing", [](Manifest& m) {
         // The tests pin that the surface "." overlaps no vendor path.
         m.Module.Surface = ".";
         m.Dependencies = {vendored("x", "deps/x")};
       }, {}},
      {"require", [](Manifest& m) {
         Dependency a = dep("a");
         a.Require = Require{};
         a.Require->Commits = "signed";
         Dependency b = dep("b");
         b.Require = Require{};
         b.Require->Commits = "maybe";
         b.Require->Signers = "/etc/signers";
         b.Require->Cards = "some";
         b.Require->Extensions = keys({"x-r", "strict"});
         Dependency c = dep("c");
         c.Require = Require{};
         c.Require->Commits = "signed";
         c.Require->Signers = ".signers";
         c.Require->Cards = "signed";
         // c sets every require field correctly and adds no problems.
         m.Dependencies = {a, b, c};
       }, {"dependencies[0].require.signers: required when commits is signed",
           "dependencies[1].require.commits: must be any or signed",
           "dependencies[1].require.signers: must be a relative path without ..",
           "dependencies[1].require.cards: must be any or signed",
           "dependencies[1].require.strict: unknown key"}},
      {"dependency unknown keys come last", [](Manifest& m) {
         // The vendor check comes first, then require, and the dependency's own unknown keys come
         // last.
         Dependency a = vendored("a", "../a");
         a.Extensions = keys({"x-note", "branch"});
         a.Require = Require{};
         a.Require->Extensions = keys({"level"});
         m.Dependencies = {a};
       }, {"dependencies[0].vendor.path: must be a relative path without ..",
           "dependencies[0].require.level: unknown key", "dependencies[0].branch: unknown key"}},
  });
}

TEST(Validate, ContactBasics) {
  struct {
    std::string name;
    Contact c;
    std::vector<std::string> want;
  } cases[] = {
      {"no intents, no kind", Contact{}, {"agents[0].contacts[0].intents: required and must not be empty",
                                          "agents[0].contacts[0].kind: required"}},
      {"slack with url and keys", [] {
         Contact c = contact("slack");
         c.Channel = "#acme";
         // The unknown extension is reported before url, which slack does not allow.
         c.URL = "https://slack.example";
         c.Extensions = keys({"x-team", "workspace"});
         return c;
       }(), {"agents[0].contacts[0].workspace: unknown key for contact kind slack",
             "agents[0].contacts[0].url: not valid for contact kind slack"}},
      {"unknown kind accepts anything", [] {
         Contact c = contact("pager");
         // An unknown kind skips the key rules and the requirements, so none of these problems are
         // reported.
         c.URL = "not a url";
         c.Command = {"/bin/sh"};
         c.Extensions = keys({"level", "x-y"});
         return c;
       }(), {}},
      {"email with issue keys", [] {
         // The messages follow the key order of kindSpecificKeys, not the order the fields are
         // set.
         Contact c = contact("email");
         c.Address = "owner@example.com";
         c.Labels = {"bug"};
         c.Headers = {{"X-A", "b"}};
         c.Args = {"a"};
         return c;
       }(), {"agents[0].contacts[0].labels: not valid for contact kind email",
             "agents[0].contacts[0].headers: not valid for contact kind email",
             "agents[0].contacts[0].args: not valid for contact kind email"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problemsOf(withContact(c.c)), c.want) << c.name;
  }
}

// The kind-specific requirements, each contact checked on its own.
TEST(ValidateContact, Requirements) {
  auto exec = [](std::vector<std::string> command) {
    Contact c = contact("exec");
    c.Command = std::move(command);
    return c;
  };
  auto http = [](std::string url) {
    Contact c = contact("http");
    c.URL = std::move(url);
    return c;
  };
  auto issue = [](std::string kind, std::string repo, std::string server) {
    Contact c = contact(std::move(kind));
    c.Repo = std::move(repo);
    c.Server = std::move(server);
    return c;
  };
  struct {
    std::string name;
    Contact c;
    std::vector<std::string> want;
  } cases[] = {
      {"exec ok", [&] {
         Contact c = exec({"notify-owner", "--loud"});
         // "{{message}}" passes in args, where a plain "{message}" fails.
         c.Args = {"{intent}", "--module={module}", "{origin}", "{{message}}"};
         c.Stdin = "{message} from {origin}";
         return c;
       }(), {}},
      {"exec without command", exec({}), {"c.command: required for contact kind exec"}},
      {"exec blank command", exec({" \t", "x"}), {"c.command: required for contact kind exec"}},
      {"exec absolute program", exec({"/usr/bin/notify"}), {"c.command[0]: must be a bare binary name"}},
      {"exec backslash program", exec({"bin\\notify"}), {"c.command[0]: must be a bare binary name"}},
      {"exec placeholders in command", exec({"{module}", "--to", "{intent}"}),
       {"c.command[0]: placeholders are not allowed", "c.command[2]: placeholders are not allowed"}},
      {"exec bad templates", [&] {
         Contact c = exec({"notify"});
         c.Args = {"ok", "{message}"};
         c.Stdin = "{body}";
         return c;
       }(), {"c.args[1]: unsupported placeholder {message}", "c.stdin: unsupported placeholder {body}"}},
      {"http ok", [&] {
         // Placeholders in query names and values both pass, as does a header name with braces.
         Contact c = http("https://hooks.example/api?intent={intent}&{module}=1&m=x");
         c.Headers = {{"{weird-name}", "fixed"}};
         c.Body = "{\"text\": \"{message}\"}";
         return c;
       }(), {}},
      {"http plain", http("http://hooks.example/api"), {"c.url: must be an https URL for contact kind http"}},
      {"http empty url", http(""), {"c.url: must be an https URL for contact kind http"}},
      {"http no host", http("https:///api"), {"c.url: must be an https URL for contact kind http"}},
      {"http placeholder in path", http("https://hooks.example/{module}/x"),
       {"c.url: placeholders are allowed only in query values"}},
      {"http placeholder in fragment", http("https://hooks.example/x#{intent}"),
       {"c.url: placeholders are allowed only in query values"}},
      {"http escaped placeholder in path", http("https://hooks.example/%7Bmodule%7D"),
       {"c.url: placeholders are allowed only in query values"}},
      {"http placeholder in host does not read", http("https://{module}.example/"),
       {"c.url: must be an https URL for contact kind http"}},
      {"http message in query", http("https://hooks.example/?m={message}"),
       {"c.url: unsupported placeholder {message}"}},
      {"http header and body", [&] {
         Contact c = http("https://hooks.example/");
         c.Headers = {{"Authorization", "Bearer {origin}"}, {"X-Ok", "1"}};
         c.Body = "{message} {secret}";
         return c;
       }(), {"c.headers.Authorization: placeholders are not allowed",
             "c.body: unsupported placeholder {secret}"}},
      {"gitea", issue("gitea-issue", " ", ""),
       {"c.repo: required for contact kind gitea-issue", "c.server: required for contact kind gitea-issue"}},
      {"gitea ok", issue("gitea-issue", "acme/app", "https://git.example"), {}},
      {"github", issue("github-issue", "", ""), {"c.repo: required for contact kind github-issue"}},
      {"gitlab", issue("gitlab-issue", "\n", ""), {"c.repo: required for contact kind gitlab-issue"}},
      {"bitbucket", issue("bitbucket-issue", "", ""), {"c.repo: required for contact kind bitbucket-issue"}},
      {"azure", [] {
         Contact c = contact("azure-boards");
         c.Organization = "acme";
         return c;
       }(), {"c: organization and project are required for contact kind azure-boards"}},
      {"url kind has no requirement", contact("url"), {}},
  };
  for (const auto& c : cases) {
    Problems problems;
    validateContact(problems, c.c, "c");
    std::vector<std::string> got;
    for (const auto& p : problems) got.push_back(p.Text());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ContactKindKeys, Table) {
  ASSERT_NE(ContactKindKeys("http"), nullptr);
  EXPECT_EQ(*ContactKindKeys("http"),
            (std::set<std::string_view>{"url", "method", "headers", "content-type", "body"}));
  EXPECT_EQ(*ContactKindKeys("bitbucket-issue"), (std::set<std::string_view>{"repo", "labels"}));
  EXPECT_EQ(ContactKindKeys("pager"), nullptr);
  // An empty kind is not in the table.
  EXPECT_EQ(ContactKindKeys(""), nullptr);
}

TEST(SharedRules, VendorPath) {
  struct {
    std::string path;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"deps/x", {}},
      {".gitignore/x", {}},
      {".modpactx", {}},
      {".git", {"p: must not be inside .git or .modpact"}},
      {".git/modules/x", {"p: must not be inside .git or .modpact"}},
      {"./.modpact//x", {"p: must not be inside .git or .modpact"}},
      {"deps/../.git", {"p: must be a relative path without ..", "p: must not be inside .git or .modpact"}},
      {".git\\x", {"p: must not be inside .git or .modpact"}},
      {"/abs", {"p: must be a relative path without .."}},
  };
  for (const auto& c : cases) {
    Problems problems;
    validateVendorPath(problems, "p", c.path);
    std::vector<std::string> got;
    for (const auto& p : problems) got.push_back(p.Text());
    EXPECT_EQ(got, c.want) << c.path;
  }
}

TEST(SharedRules, Extensions) {
  Problems problems;
  // The problems follow the map's iteration order of the keys, then the second call's key.
  validateExtensions(problems, "", keys({"x-a", "x", "x_", "X-b"}));
  validateExtensions(problems, "dependencies.a.vendor", keys({"tree2"}));
  std::vector<std::string> got;
  for (const auto& p : problems) got.push_back(p.Text());
  EXPECT_EQ(got, (std::vector<std::string>{"X-b: unknown key", "x: unknown key", "x_: unknown key",
                                           "dependencies.a.vendor.tree2: unknown key"}));
}

TEST(SharedRules, OverlapsPath) {
  struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {"", "deps", false},      {"deps", "", false},         {"deps/a", "deps/a", true},
      {"deps/a/", "./deps/a", true}, {"deps/a", "deps/a/b", true}, {"deps/a/b", "deps/a", true},
      {"deps/a", "deps/ab", false}, {".", "deps/x", false},  {".", ".", true},
      {"deps//a/../b", "deps/b/c", true}, {"/deps", "deps", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlapsPath(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(SharedRules, ResolvedVendorPath) {
  Manifest m = base();
  EXPECT_EQ(resolvedVendorPath(m, vendored("lib", "")), "deps/lib");
  // A dependency without a vendor object still resolves under the default folder.
  EXPECT_EQ(resolvedVendorPath(m, dep("lib")), "deps/lib");
  EXPECT_EQ(resolvedVendorPath(m, vendored("lib", "./third//lib/")), "third/lib");
  m.Settings = Settings{};
  // A settings object with an empty vendor folder keeps the "deps" default.
  EXPECT_EQ(resolvedVendorPath(m, vendored("lib", "")), "deps/lib");
  m.Settings->VendorDir = "vendor/./mods/";
  EXPECT_EQ(resolvedVendorPath(m, vendored("lib", "")), "vendor/mods/lib");
}

}  // namespace
}  // namespace modpact::manifest
