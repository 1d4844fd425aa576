// modpact contact and ask as a user runs them: the driver report, deliveries
// that end in an instruction, the owners' boundary towards outside requests,
// e-mail submitted to a loopback SMTPS server, and every refusal with its
// message and exit code. No run writes anything.
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/testing/smtp.h"
#include "tests/harness.h"

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;

// Every variable that could give a driver a credential or a way out; the
// harness inherits the environment of whoever runs the suite.
const std::vector<std::string> kCleanEnv = {
    "GH_TOKEN=",      "GITHUB_TOKEN=",   "GH_ENTERPRISE_TOKEN=", "GITHUB_API_URL=", "GITLAB_TOKEN=", "GLAB_TOKEN=",
    "GITEA_TOKEN=",   "FORGEJO_TOKEN=",  "MODPACT_SMTP_URL=", "MODPACT_SMTP_PASSWORD=",
    "http_proxy=",    "https_proxy=",    "HTTP_PROXY=",       "HTTPS_PROXY=",   "ALL_PROXY=",
    "all_proxy=",     "NO_PROXY=",       "no_proxy=",
};

// A search path of the system's shell and a few of its programs, without
// the forge tools and the sendmail that /usr/bin may hold.
const std::string& systemPath() {
  static const testkit::TempDir dir("modpact-path-");
  static const std::string path = [] {
    for (const std::string name : {"sh", "cat", "env", "printf"}) fs::create_symlink("/usr/bin/" + name, dir / name);
    return dir.path();
  }();
  return path;
}

RunOptions clean(std::vector<std::string> extra = {}, std::optional<std::string> stdinData = std::nullopt) {
  RunOptions opts;
  opts.env = {"PATH=" + systemPath()};
  opts.env.insert(opts.env.end(), kCleanEnv.begin(), kCleanEnv.end());
  opts.env.insert(opts.env.end(), extra.begin(), extra.end());
  opts.stdinData = std::move(stdinData);
  return opts;
}

// Every path below the folder with its content ("/" for a folder, "-> " and
// the target for a link).
std::map<std::string, std::string> treeOf(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[rel] = "/";
    } else {
      tree[rel] = testkit::ReadFile(e.path().string());
    }
  }
  return tree;
}

// Runs the command and checks that it left every file as it was.
Result runWritingNothing(const Sandbox& sb, const std::vector<std::string>& words, const RunOptions& opts) {
  const auto before = treeOf(sb.Dir());
  Result r = sb.Run(words, opts);
  EXPECT_EQ(treeOf(sb.Dir()), before) << words.back();
  return r;
}

const std::string kInstruction = "driver=instruction reason=\"delivery credentials, executable, or consent unavailable\"";

// The consumer: allows an http origin and an exec program, names its
// organisation through its repository.
const std::string kConsumer =
    "schema: 1\n"
    "module:\n  id: app\n  repository: https://github.com/acme/app\n"
    "settings:\n  contact:\n    allow-http: [\"https://hooks.example.com\"]\n    allow-exec: [notify]\n"
    "dependencies:\n  - {id: lib, git: \"https://github.com/acme/lib.git\"}\n";

// lib: an owner with one contact of most kinds, in an order that routes the
// github-issue contact first for "question".
const std::string kLib =
    "schema: 1\n"
    "module:\n  id: lib\n  repository: https://github.com/acme/lib\n"
    "agents:\n"
    "  - name: lib-owner\n    role: owner\n    contacts:\n"
    "      - {intents: [question], kind: github-issue, repo: acme/lib, labels: [question]}\n"
    "      - {intents: [change], kind: slack, channel: ops, handle: lib-bot}\n"
    "      - {intents: [ping], kind: http, url: \"https://hooks.example.com/notify?m={module}\"}\n"
    "      - {intents: [run], kind: exec, command: [notify], args: [\"{module}\"]}\n"
    "      - {intents: [board], kind: azure-boards, organization: my org, project: Core, issue-type: Task}\n"
    "      - {intents: [\"*\"], kind: email, address: lib@example.com, subject-prefix: \"[lib]\"}\n"
    "  - name: lib-pager\n    role: oncall\n    contacts:\n"
    "      - {intents: [\"*\"], kind: a2a, url: \"https://agents.example.com/lib\"}\n"
    "      - {intents: [\"*\"], kind: gitea-issue, repo: acme/lib, server: git.example.org}\n"
    "      - {intents: [\"*\"], kind: gitlab-issue, repo: acme/lib}\n"
    "      - {intents: [\"*\"], kind: bitbucket-issue, repo: acme/lib}\n"
    "      - {intents: [\"*\"], kind: url, url: \"https://lib.example/help\"}\n"
    "      - {intents: [\"*\"], kind: \"x-pager state=created\"}\n"
    "policy:\n  intents: {incident: oncall, sev1: security}\n";

void withLib(const Sandbox& sb) {
  WriteFile(sb.Dir() + "/pactmodule.yml", kConsumer);
  CacheManifest(sb, "lib", kLib);
  WriteFile(sb.Dir() + "/request.md", "## Parser crash\n\nIt fails on {}.\n");
}

TEST(ContactDrivers, BuiltInKindsWithoutAnID) {
  Sandbox sb;
  withLib(sb);
  const std::string want =
      "kind=a2a driver=a2a reason=\"built-in JSON-RPC driver\"\nkind=azure-boards " + kInstruction + "\nkind=bitbucket-issue " + kInstruction +
      "\nkind=email " + kInstruction + "\nkind=exec " + kInstruction + "\nkind=gitea-issue " + kInstruction +
      "\nkind=github-issue " + kInstruction + "\nkind=gitlab-issue " + kInstruction + "\nkind=http " + kInstruction +
      "\nkind=url " + kInstruction + "\n";
  // The own manifest's consent plays no part without an id.
  for (const auto& words : {std::vector<std::string>{"contact", "--list-drivers"},
                            {"ask", "--list-drivers", "--intent", "change", "--dry-run"}}) {
    Result r = runWritingNothing(sb, words, clean());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

// The report of lib: every kind of every agent, routed or not, once each in
// byte order; a kind that is not a plain word is quoted. The a2a contact
// has its built-in driver, the http contact's origin is allowed by the
// consumer, and its exec program is predicted only when the search path
// holds it; the rows named in rows replace the instruction row of their kind.
std::string libReport(std::map<std::string, std::string> rows = {}, bool notifyOnPath = false) {
  rows.emplace("a2a", "driver=a2a reason=\"built-in JSON-RPC driver\"");
  rows.emplace("http", "driver=http reason=\"origin allowed by consumer settings.contact.allow-http\"");
  if (notifyOnPath) rows.emplace("exec", "driver=exec:notify reason=\"binary allowed by consumer and found on PATH\"");
  std::string report;
  for (const std::string kind : {"a2a", "azure-boards", "bitbucket-issue", "email", "exec", "gitea-issue",
                                 "github-issue", "gitlab-issue", "http", "slack", "url"}) {
    auto row = rows.find(kind);
    report += "kind=" + kind + " " + (row == rows.end() ? kInstruction : row->second) + "\n";
  }
  return report + "kind=\"x-pager state=created\" " + kInstruction + "\n";
}

TEST(ContactDrivers, KindsOfADependency) {
  Sandbox sb;
  withLib(sb);
  Result r = runWritingNothing(sb, {"contact", "lib", "--list-drivers"}, clean());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, libReport());
  EXPECT_EQ(r.err, "");

  // A kind that several contacts share is listed once.
  CacheManifest(sb, "twice",
                "schema: 1\nmodule: {id: twice}\nagents:\n"
                "  - {name: a, role: owner, contacts: [{intents: [\"*\"], kind: url, url: \"https://a.example\"}]}\n"
                "  - {name: b, role: owner, contacts: [{intents: [\"*\"], kind: url, url: \"https://b.example\"}]}\n");
  r = runWritingNothing(sb, {"contact", "--list-drivers", "twice"}, clean());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "kind=url " + kInstruction + "\n");
}

// The report against a real search path of tools and the credentials of the
// environment. lib's Gitea server is not in the consumer's allow-http, so it
// may receive no token and no tool is run for it: always an instruction.
TEST(ContactDrivers, AgainstASearchPath) {
  Sandbox sb;
  withLib(sb);
  const std::string bin = sb.Dir() + "/bin";
  for (const std::string tool : {"gh", "glab", "tea", "sendmail", "notify"}) {
    WriteFile(bin + "/" + tool, "#!/bin/sh\necho \"$0 $*\" >>\"$HOME/ran\"\n", true);
  }
  // A planted gh in the working folder is found by no lookup.
  WriteFile(sb.Dir() + "/gh", "#!/bin/sh\necho planted >>\"$HOME/ran\"\n", true);

  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::map<std::string, std::string> rows = {};
  };
  const std::map<std::string, std::string> rest = {
      {"github-issue", "driver=github-rest reason=\"GitHub token available in consumer environment\""},
      {"gitlab-issue", "driver=gitlab-rest reason=\"GitLab token available in consumer environment\""},
  };
  const Case cases[] = {
      {"tools on PATH",
       {"PATH=" + bin + ":" + systemPath(), "GITEA_TOKEN=t"},
       {{"email", "driver=sendmail reason=\"sendmail found on consumer PATH\""},
        {"github-issue", "driver=gh reason=\"GitHub CLI found on PATH\""},
        {"gitlab-issue", "driver=glab reason=\"GitLab CLI found on PATH\""}}},
      {"tokens and SMTP, no tools",
       {"PATH=" + systemPath(), "GH_TOKEN=t", "GITLAB_TOKEN=t", "GITEA_TOKEN=t", "MODPACT_SMTP_URL=smtps://me@mail.example",
        "MODPACT_SMTP_PASSWORD=p"},
       {{"email", "driver=smtp reason=\"consumer SMTP environment is configured\""},
        {"github-issue", rest.at("github-issue")},
        {"gitlab-issue", rest.at("gitlab-issue")}}},
      {"second tokens", {"PATH=" + systemPath(), "GITHUB_TOKEN=t", "GLAB_TOKEN=t", "FORGEJO_TOKEN=t"}, rest},
      {"SMTP without its password", {"PATH=" + systemPath(), "MODPACT_SMTP_URL=smtps://me@mail.example"}},
      {"dot on PATH", {"PATH=.:" + systemPath()}},
      {"empty element on PATH", {"PATH=:" + systemPath()}},
      {"nothing", {"PATH=" + systemPath()}},
  };
  for (const auto& c : cases) {
    Result r = runWritingNothing(sb, {"contact", "lib", "--list-drivers"}, clean(c.env));
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, libReport(c.rows, c.name == "tools on PATH")) << c.name;
  }
  // Nothing was run to find out.
  EXPECT_FALSE(testkit::Exists(sb.Home() + "/ran"));
}

// A forge that the consumer lists in allow-http may receive its tokens.
TEST(ContactDrivers, ListedForgeGetsItsTool) {
  Sandbox sb;
  withLib(sb);
  std::string consumer = kConsumer;
  consumer.replace(consumer.find("\"https://hooks.example.com\""), 27,
                   "\"https://hooks.example.com\", \"https://git.example.org\"");
  WriteFile(sb.Dir() + "/pactmodule.yml", consumer);
  const std::string bin = sb.Dir() + "/bin";
  WriteFile(bin + "/tea", "#!/bin/sh\nexit 1\n", true);
  Result r = runWritingNothing(sb, {"contact", "lib", "--list-drivers"}, clean({"PATH=" + bin + ":" + systemPath()}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, libReport({{"gitea-issue", "driver=tea reason=\"Gitea CLI found on PATH\""}}));
  r = runWritingNothing(sb, {"contact", "lib", "--list-drivers"}, clean({"PATH=" + systemPath(), "FORGEJO_TOKEN=t"}));
  EXPECT_EQ(r.out, libReport({{"gitea-issue",
                               "driver=gitea-rest reason=\"Gitea or Forgejo token available in consumer environment\""}}));
}

// The record line of an instruction.
std::string instructionLine(const std::string& agent, const std::string& kind, const std::string& id,
                            const std::string& instruction) {
  return "agent=\"" + agent + "\" kind=" + kind + " id=" + id + " state=instruction instruction=" + instruction +
         " driver=instruction\n";
}

TEST(Contact, DeliversAnInstruction) {
  Sandbox sb;
  withLib(sb);
  const std::string link =
      "https://github.com/acme/lib/issues/new?body=%23%23+Parser+crash%0A%0AIt+fails+on+%7B%7D.&title=Parser+crash";
  const std::string issue =
      instructionLine("lib-owner", "github-issue", "\"" + link + "\"", "\"create an issue using " + link + "\"");
  WriteFile(sb.Dir() + "/notes/odd.md", "\n\xff title\nbody\n");

  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> in;
    std::string out;
  };
  const Case cases[] = {
      {{"contact", "lib", "--message", "request.md"}, std::nullopt, issue},
      {{"contact", "--dry-run", "--message", "request.md", "lib", "--wait"}, std::nullopt, issue},
      {{"ask", "lib", "--message", "-"}, "## Parser crash\n\nIt fails on {}.\n", issue},
      {{"contact", "lib", "--message", sb.Dir() + "/request.md", "--intent", "question"}, std::nullopt, issue},
      // The message is passed on as it was read: a leading blank line and an
      // invalid byte are no reason to refuse it.
      {{"contact", "lib", "--message", "notes/odd.md"},
       std::nullopt,
       instructionLine("lib-owner", "github-issue",
                       "\"https://github.com/acme/lib/issues/new?body=%FF+title%0Abody&title=%FF+title\"",
                       "\"create an issue using https://github.com/acme/lib/issues/new?body=%FF+title%0Abody&title="
                       "%FF+title\"")},
      {{"contact", "lib", "--intent", "change", "--message", "request.md"},
       std::nullopt,
       instructionLine("lib-owner", "slack", "\"slack channel=ops handle=lib-bot\"",
                       "\"send the supplied message via slack channel=ops handle=lib-bot\"")},
      {{"contact", "lib", "--intent", "board", "--message", "request.md"},
       std::nullopt,
       instructionLine("lib-owner", "azure-boards", "\"my org/Core\"",
                       "\"run az boards work-item create --org 'my org' --project Core --type Task --title "
                       "'Parser crash'\"")},
      {{"contact", "lib", "--intent", "anything", "--message", "request.md"},
       std::nullopt,
       instructionLine("lib-owner", "email", "\"lib@example.com\"",
                       "\"email the supplied message to lib@example.com with subject prefix [lib]\"")},
      // The first routed agent of the role in manifest order, its first contact.
      {{"contact", "lib", "--intent", "incident", "--dry-run", "--message", "request.md"},
       std::nullopt,
       instructionLine("lib-pager", "a2a", "\"a2a\"", "\"deliver the supplied message using declared contact kind a2a\"")},
  };
  for (const auto& c : cases) {
    Result r = runWritingNothing(sb, c.words, clean({}, c.in));
    EXPECT_EQ(r.code, 0) << c.words.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, "") << c.words.back();
  }
}

// E-mail by SMTPS to the consumer's own server (a loopback one with the
// test CA), when no sendmail is on the search path.
TEST(Contact, SubmitsMailOverSMTPS) {
  Sandbox sb;
  withLib(sb);
  testkit::TestCA ca;
  testkit::SmtpServer server(ca, "me@example.org", "s3cret");
  const std::vector<std::string> env = {
      "PATH=" + systemPath(), "SSL_CERT_FILE=" + ca.RootFile(),
      fmt::format("MODPACT_SMTP_URL=smtps://me%40example.org@127.0.0.1:{}", server.Port())};

  Result r = runWritingNothing(sb, {"contact", "lib", "--list-drivers"}, clean(env));
  EXPECT_EQ(r.out.find("kind=email driver=smtp"), std::string::npos) << "no password yet: " << r.out;
  r = runWritingNothing(sb, {"contact", "lib", "--intent", "anything", "--message", "request.md"}, clean(env));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "contact: lib-owner via email: email: MODPACT_SMTP_PASSWORD is required when MODPACT_SMTP_URL is set\n");

  std::vector<std::string> withPassword = env;
  withPassword.push_back("MODPACT_SMTP_PASSWORD=s3cret");
  r = runWritingNothing(sb, {"contact", "lib", "--list-drivers"}, clean(withPassword));
  EXPECT_NE(r.out.find("kind=email driver=smtp reason=\"consumer SMTP environment is configured\"\n"), std::string::npos)
      << r.out;
  r = runWritingNothing(sb, {"contact", "lib", "--intent", "anything", "--message", "request.md"}, clean(withPassword));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agent=\"lib-owner\" kind=email id=\"lib@example.com\" state=sent driver=smtp\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(server.Messages()[0],
            "To: lib@example.com\r\nSubject: [lib] Parser crash\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "## Parser crash\r\n\r\nIt fails on {}.\r\n");

  // A refusal ends the command with 1 and shows no secret.
  withPassword.back() = "MODPACT_SMTP_PASSWORD=wrong-one";
  r = runWritingNothing(sb, {"contact", "lib", "--intent", "anything", "--message", "request.md"}, clean(withPassword));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "contact: lib-owner via email: email: SMTP auth: 535 5.7.8 Authentication credentials invalid\n");
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(Contact, DeclaredContactsWithoutAnOwnManifest) {
  Sandbox sb;
  withLib(sb);
  fs::remove(sb.Dir() + "/pactmodule.yml");
  // No consent: each shows the exact request or command.
  const std::map<std::string, std::string> want = {
      {"ping", instructionLine("lib-owner", "http", "\"https://hooks.example.com/notify?m=lib\"",
                               "\"curl -X 'POST' 'https://hooks.example.com/notify?m=lib'\"")},
      {"run", instructionLine("lib-owner", "exec", "\"notify\"",
                              "\"argv \\\"notify\\\" \\\"lib\\\" with stdin \\\"## Parser crash\\\\n\\\\nIt fails "
                              "on {}.\\\\n\\\"\"")},
  };
  for (const auto& [intent, line] : want) {
    Result r = runWritingNothing(sb, {"contact", "lib", "--intent", intent, "--message", "request.md"}, clean());
    EXPECT_EQ(r.code, 0) << intent << ": " << r.err;
    EXPECT_EQ(r.out, line);
  }
}

// lib with an owner who refuses outside requests, on the organisation
// github.com/acme.
const std::string kGuardedLib =
    "schema: 1\n"
    "module:\n  id: lib\n  repository: git@github.com:acme/lib.git\n"
    "agents:\n"
    "  - name: lib-owner\n    role: owner\n    trust: {accepts-external: false}\n    contacts:\n"
    "      - {intents: [\"*\"], kind: url, url: \"https://lib.example/help\"}\n";

TEST(Contact, OwnersBoundary) {
  const std::string record = instructionLine("lib-owner", "url", "\"https://lib.example/help\"",
                                             "\"open https://lib.example/help and send the supplied message\"");
  const std::string refusal =
      "contact: owner does not accept external requests; pass --external-ok only after human approval\n";
  struct Case {
    std::string name;
    std::optional<std::string> own;  // nullopt: no own manifest
    std::vector<std::string> extra;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"other organisation", "schema: 1\nmodule: {id: app, repository: \"https://github.com/elsewhere/app\"}\n", {}, 2,
       "", refusal},
      {"override",
       "schema: 1\nmodule: {id: app, repository: \"https://github.com/elsewhere/app\"}\n",
       {"--external-ok"},
       0,
       record,
       "external request override recorded in delivery output\n"},
      {"letter case differs", "schema: 1\nmodule: {id: app, repository: \"https://GitHub.com/ACME/app.git\"}\n",
       {"--external-ok"}, 0, record, ""},
      {"settings name it",
       "schema: 1\nmodule: {id: app, repository: \"https://github.com/elsewhere/app\"}\n"
       "settings: {organisation: [\"https://github.com/Acme\"]}\n",
       {}, 0, record, ""},
      {"no own manifest", std::nullopt, {"--external-ok"}, 2, "",
       "contact: own manifest: open pactmodule.yml: no such file or directory\n"},
      {"own manifest invalid", "schema: 1\nmodule: {id: Bad_Id}\n", {}, 2, "",
       "contact: own manifest: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n"},
      {"report needs the own manifest too", std::nullopt, {"--list-drivers"}, 2, "",
       "contact: own manifest: open pactmodule.yml: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    CacheManifest(sb, "lib", kGuardedLib);
    WriteFile(sb.Dir() + "/request.md", "Please help\n");
    if (c.own) WriteFile(sb.Dir() + "/pactmodule.yml", *c.own);
    std::vector<std::string> words = {"contact", "lib", "--message", "request.md"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    Result r = runWritingNothing(sb, words, clean());
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // Without a refusing agent an own manifest that does not load is no
  // obstacle: the request goes on without consent.
  Sandbox sb;
  withLib(sb);
  WriteFile(sb.Dir() + "/pactmodule.yml", "schema: 1\nmodule: {id: Bad_Id}\n");
  Result r = runWritingNothing(sb, {"contact", "lib", "--intent", "change", "--message", "request.md"}, clean());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Contact, Refusals) {
  Sandbox sb;
  withLib(sb);
  // A manifest where "../../x" below the cache would lead, which must not be read.
  WriteFile(sb.Dir() + "/x/pactmodule.yml", "schema: 1\nmodule: {id: x}\n");
  CacheManifest(sb, "bad", "schema: 1\nmodule: {id: Not_Valid}\nagents:\n  - {name: a}\n");
  CacheManifest(sb, "odd",
                "schema: 1\nmodule: {id: odd}\nagents:\n"
                "  - {name: a, role: owner, contacts: [{intents: [\"*\"], kind: url, url: \"https://a.example\"}]}\n"
                "policy: {intents: {page: \"on\\e[31mcall\"}}\n");
  WriteFile(sb.Dir() + "/blank.md", "  \n\t\n\n");
  fs::create_directories(sb.Dir() + "/folder");

  struct Case {
    std::vector<std::string> words;
    std::string err;
    std::optional<std::string> in = std::nullopt;
  };
  const std::string required = "contact: module id and --message FILE|- are required\n";
  std::vector<Case> cases = {
      {{"contact"}, required},
      {{"ask", "lib"}, required},
      {{"contact", "lib", "--dry-run", "--wait"}, required},
      {{"contact", "--intent"}, "contact: --intent needs a value\n"},
      {{"contact", "lib", "--message"}, "contact: --message needs a file or -\n"},
      {{"contact", "lib", "--verbose"}, "contact: unknown option --verbose\n"},
      {{"contact", "--list-drivers", "-x"}, "contact: unknown option -x\n"},
      {{"contact", "lib", "zed"}, "contact: only one module id is allowed\n"},
      {{"contact", "lib", "--message", "nope.md"}, "contact: message: open nope.md: no such file or directory\n"},
      {{"contact", "lib", "--message", "folder"}, "contact: message: read folder: is a directory\n"},
      {{"contact", "lib", "--message", "blank.md"}, "contact: message is empty\n"},
      {{"contact", "lib", "--message", "-"}, "contact: message is empty\n", " \n\n"},
      {{"contact", "gone", "--message", "request.md"},
       "contact: open .modpact/cache/gone/pactmodule.yml: no such file or directory\n"},
      {{"contact", "bad", "--message", "request.md"},
       "contact: .modpact/cache/bad/pactmodule.yml: module.id: must match ^[a-z0-9][a-z0-9._-]{0,63}$\n"
       "agents[0].role: required\n"},
      {{"contact", "../../x", "--message", "request.md"}, "contact: invalid dependency id \"../../x\"\n"},
      {{"contact", "../../x", "--list-drivers"}, "contact: invalid dependency id \"../../x\"\n"},
      {{"contact", "Lib", "--list-drivers"}, "contact: invalid dependency id \"Lib\"\n"},
      {{"contact", "lib", "--intent", "nobody", "--message", "request.md", "--intent", "sev1"},
       "contact: nobody is declared for \"sev1\" on lib; routed role is security\n"},
      // The routed role is the dependency's text: its control characters
      // never reach the terminal.
      {{"contact", "odd", "--intent", "page", "--message", "request.md"},
       "contact: nobody is declared for \"page\" on odd; routed role is on [31mcall\n"},
  };
  WriteFile(sb.Dir() + "/locked.md", "secret\n");
  fs::permissions(sb.Dir() + "/locked.md", fs::perms::none);
  cases.push_back({{"contact", "lib", "--message", "locked.md"}, "contact: message: open locked.md: permission denied\n"});
  for (const auto& c : cases) {
    RunOptions opts = clean({}, c.in);
    opts.fileModesBind = true;
    Result r = runWritingNothing(sb, c.words, opts);
    EXPECT_EQ(r.code, 2) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
    EXPECT_EQ(r.out, "") << c.words.back();
  }
}

}  // namespace
}  // namespace modpact::e2e
