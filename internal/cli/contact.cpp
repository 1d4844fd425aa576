// contact (also "ask"): delivers one request to the owner of a dependency
// through the first contact that routing gives for the intent, or prints
// the driver report that predicts how each kind would be delivered.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/contact_detail.h"
#include "internal/cli/options.h"
#include "internal/contact/a2a/a2a.h"
#include "internal/contact/contact.h"
#include "internal/contact/declared/declared.h"
#include "internal/contact/email/email.h"
#include "internal/contact/giteaissue/giteaissue.h"
#include "internal/contact/githubissue/githubissue.h"
#include "internal/contact/gitlabissue/gitlabissue.h"
#include "internal/contact/instruction/instruction.h"
#include "internal/contact/plugin/plugin.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/routing/routing.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::cli {
namespace {

using support::text::Quote;

// The kinds that the report without an id describes.
constexpr std::string_view kBuiltInKinds[] = {"a2a",          "github-issue", "gitlab-issue", "gitea-issue",
                                              "bitbucket-issue", "azure-boards", "http",         "exec",
                                              "email",        "url"};

constexpr std::string_view kInstructionReason = "delivery credentials, executable, or consent unavailable";

// What the choice of a driver for one contact looks at.
struct DriverChoice {
  const manifest::Manifest* own;  // the consumer's manifest, or nullptr
  const manifest::Contact& contact;
  bool mcp;  // the command runs for an assistant
  std::shared_ptr<support::http::Client> client;
  std::ostream* err;  // for a plug-in's diagnostics
};

// A consumer's plug-in takes over any kind it is installed for.
bool pluginServes(const DriverChoice& c) { return plugin::Find(c.contact.Kind).has_value(); }

std::unique_ptr<contact::Driver> buildPlugin(const DriverChoice& c) {
  auto d = std::make_unique<plugin::Driver>();
  d->ContactKind = c.contact.Kind;
  d->Executable = plugin::Find(c.contact.Kind).value_or("");
  d->Stderr = c.err;
  return d;
}

std::optional<ContactDriverDescription> describePlugin(const DriverChoice& c) {
  auto path = plugin::Find(c.contact.Kind);
  if (!path) return std::nullopt;
  return ContactDriverDescription{"plugin:" + support::path::Base(*path), "consumer plugin found on PATH"};
}

// Messages to an agent's A2A endpoint.
bool a2aServes(const DriverChoice& c) { return c.contact.Kind == "a2a"; }

std::unique_ptr<contact::Driver> buildA2A(const DriverChoice& c) {
  auto d = std::make_unique<contact::a2a::Driver>();
  d->Client = c.client;
  return d;
}

std::optional<ContactDriverDescription> describeA2A(const DriverChoice&) {
  return ContactDriverDescription{"a2a", "built-in JSON-RPC driver"};
}

// Declared http requests and exec commands, carried out with the
// consumer's consent.
bool declaredServes(const DriverChoice& c) { return c.contact.Kind == "http" || c.contact.Kind == "exec"; }

std::unique_ptr<contact::Driver> buildDeclared(const DriverChoice& c) {
  auto d = std::make_unique<declared::Driver>();
  d->ContactKind = c.contact.Kind;
  if (c.own != nullptr && c.own->Settings) d->Consent = c.own->Settings->Contact;
  d->MCP = c.mcp;
  d->Client = c.client;
  return d;
}

std::optional<ContactDriverDescription> describeDeclared(const DriverChoice& c) {
  if (c.contact.Kind == "http") {
    if (!detail::consumerAllowsHTTP(c.own, c.contact.URL)) return std::nullopt;
    return ContactDriverDescription{"http", "origin allowed by consumer settings.contact.allow-http"};
  }
  if (c.contact.Command.empty() || c.own == nullptr || !c.own->Settings || !c.own->Settings->Contact) {
    return std::nullopt;
  }
  const std::string& program = c.contact.Command.front();
  const std::vector<std::string>& allowed = c.own->Settings->Contact->AllowExec;
  if (std::find(allowed.begin(), allowed.end(), program) == allowed.end()) return std::nullopt;
  if (!support::proc::LookPath(program)) return std::nullopt;
  return ContactDriverDescription{"exec:" + program, "binary allowed by consumer and found on PATH"};
}

// One built-in way of delivering. The first entry that serves a contact
// delivers it; describe gives the report's driver and reason for that
// contact, or nothing when that way would end in an instruction.
struct DriverEntry {
  bool (*serves)(const DriverChoice&);
  std::unique_ptr<contact::Driver> (*build)(const DriverChoice&);
  std::optional<ContactDriverDescription> (*describe)(const DriverChoice&);
};

// The e-mail row: sendmail on the search path, else SMTPS submission when
// both of its variables are set (delivery tries it as soon as the URL is
// set, and then fails without the password).
std::optional<ContactDriverDescription> emailRow(const DriverChoice&) {
  if (support::proc::LookPath("sendmail")) return ContactDriverDescription{"sendmail", "sendmail found on consumer PATH"};
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (set("MODPACT_SMTP_URL") && set("MODPACT_SMTP_PASSWORD")) {
    return ContactDriverDescription{"smtp", "consumer SMTP environment is configured"};
  }
  return std::nullopt;
}

std::vector<std::string> trustedOrigins(const manifest::Manifest* own) {
  if (own == nullptr || !own->Settings || !own->Settings->Contact) return {};
  return own->Settings->Contact->AllowHTTP;
}

// The issue drivers get the command's HTTP client and the origins that the
// consumer trusts with its tokens (settings.contact.allow-http).
template <class D>
DriverEntry issueEntry(std::optional<ContactDriverDescription> (*describe)(const DriverChoice&)) {
  return DriverEntry{
      [](const DriverChoice& choice) { return choice.contact.Kind == D().Kind(); },
      [](const DriverChoice& choice) -> std::unique_ptr<contact::Driver> {
        auto d = std::make_unique<D>();
        d->Client = choice.client;
        d->TrustedOrigins = trustedOrigins(choice.own);
        return d;
      },
      describe,
  };
}

// The report row of an issue kind: the tool when it is on the search path,
// else the REST way when a token is set, each only when the way reaches a
// forge that may receive the consumer's token.
struct IssueRow {
  std::string_view tool, toolReason;
  bool toolReaches;
  std::initializer_list<std::string_view> tokens;
  std::string_view rest, restReason;
  bool restReaches;
};

std::optional<ContactDriverDescription> issueRow(const forge::IssueServices& s, const IssueRow& row) {
  if (s.lookPath(row.tool)) {
    if (!row.toolReaches) return std::nullopt;
    return ContactDriverDescription{std::string(row.tool), std::string(row.toolReason)};
  }
  if (s.Token(row.tokens).empty() || !row.restReaches) return std::nullopt;
  return ContactDriverDescription{std::string(row.rest), std::string(row.restReason)};
}

forge::IssueServices consumerServices(const DriverChoice& choice) {
  forge::IssueServices s;
  s.TrustedOrigins = trustedOrigins(choice.own);
  return s;
}

std::optional<ContactDriverDescription> githubRow(const DriverChoice& choice) {
  const forge::IssueServices s = consumerServices(choice);
  return issueRow(s, {"gh", "GitHub CLI found on PATH", githubissue::Reachable(s, choice.contact, true),
                      {"GH_TOKEN", "GITHUB_TOKEN"}, "github-rest", "GitHub token available in consumer environment",
                      githubissue::Reachable(s, choice.contact, false)});
}

std::optional<ContactDriverDescription> gitlabRow(const DriverChoice& choice) {
  const forge::IssueServices s = consumerServices(choice);
  const bool reaches = gitlabissue::Reachable(s, choice.contact);
  return issueRow(s, {"glab", "GitLab CLI found on PATH", reaches, {"GITLAB_TOKEN", "GLAB_TOKEN"}, "gitlab-rest",
                      "GitLab token available in consumer environment", reaches});
}

std::optional<ContactDriverDescription> giteaRow(const DriverChoice& choice) {
  const forge::IssueServices s = consumerServices(choice);
  const bool reaches = giteaissue::Reachable(s, choice.contact);
  return issueRow(s, {"tea", "Gitea CLI found on PATH", reaches, {"GITEA_TOKEN", "FORGEJO_TOKEN"}, "gitea-rest",
                      "Gitea or Forgejo token available in consumer environment", reaches});
}

// The drivers in the order of the choice: a consumer plug-in first, then the
// built-in driver of the kind. A kind that no entry serves goes to the
// instruction driver, and the report names "instruction" for it, so the
// report never predicts a driver that is not there.
std::span<const DriverEntry> builtInDrivers() {
  static const std::vector<DriverEntry> drivers = {
      {pluginServes, buildPlugin, describePlugin},
      {a2aServes, buildA2A, describeA2A},
      {declaredServes, buildDeclared, describeDeclared},
      {[](const DriverChoice& choice) { return choice.contact.Kind == "email"; },
       [](const DriverChoice&) -> std::unique_ptr<contact::Driver> { return std::make_unique<email::Driver>(); },
       emailRow},
      issueEntry<githubissue::Driver>(githubRow),
      issueEntry<gitlabissue::Driver>(gitlabRow),
      issueEntry<giteaissue::Driver>(giteaRow),
  };
  return drivers;
}

bool refusesExternal(const manifest::Agent& a) { return a.Trust && a.Trust->AcceptsExternal == false; }

bool anyRefusesExternal(const std::vector<routing::Match>& matches) {
  for (const routing::Match& m : matches) {
    if (refusesExternal(m.Agent)) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::string gitOrganisation(std::string_view text) {
  std::string_view s = support::text::TrimSpace(text);
  if (s.starts_with("git+")) s.remove_prefix(4);
  std::string t;
  if (s.starts_with("git@")) {
    t = std::string(s.substr(4));
    if (size_t colon = t.find(':'); colon != std::string::npos) t[colon] = '/';
  } else if (size_t scheme = s.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = s.substr(scheme + 3);
    if (rest.starts_with("git@")) rest.remove_prefix(4);
    t = std::string(rest);
  } else {
    t = std::string(s);
  }
  std::string_view trimmed = t;
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string_view result = trimmed;
  const size_t first = trimmed.find('/');
  if (first != std::string_view::npos && first > 0) {
    const size_t second = trimmed.find('/', first + 1);
    const std::string_view owner = trimmed.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    if (!owner.empty()) result = trimmed.substr(0, first + 1 + owner.size());
  }
  return support::text::LowerASCII(result);
}

std::vector<std::string> moduleOrganisations(const manifest::Manifest& m) {
  std::vector<std::string> orgs;
  if (m.Settings && !m.Settings->Organisation.empty()) {
    for (const std::string& entry : m.Settings->Organisation) orgs.push_back(gitOrganisation(entry));
  } else if (!m.Module.Repository.empty()) {
    orgs.push_back(gitOrganisation(m.Module.Repository));
  }
  return orgs;
}

bool externalRequestRefused(const manifest::Manifest* own, const manifest::Manifest& dep,
                            const std::vector<routing::Match>& matches) {
  if (!anyRefusesExternal(matches)) return false;
  if (own == nullptr) return true;
  for (const std::string& mine : moduleOrganisations(*own)) {
    for (const std::string& theirs : moduleOrganisations(dep)) {
      if (support::text::EqualFoldASCII(mine, theirs)) return false;
    }
  }
  return true;
}

bool consumerAllowsHTTP(const manifest::Manifest* own, std::string_view url) {
  if (own == nullptr || !own->Settings || !own->Settings->Contact) return false;
  auto u = support::url::Parse(url);
  if (!u) return false;
  const std::string origin = u->Scheme + "://" + u->Host;
  for (const std::string& allowed : own->Settings->Contact->AllowHTTP) {
    if (allowed == origin) return true;
  }
  return false;
}

std::string deliveryFailure(std::string_view agent, std::string_view kind, const support::Error& e) {
  // The agent's name, the kind and the error's text can all come from the
  // dependency or a server: no control character of theirs reaches the
  // terminal, and the message stays one line.
  return support::text::BlankControls(fmt::format("contact: {} via {}: {}", agent, kind, e));
}

}  // namespace detail

support::Result<std::string> App::readContactMessage(const std::string& source) const {
  if (source == "-") {
    std::istream& in = In != nullptr ? *In : std::cin;
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return support::Fail("read standard input: input/output error");
    return data;
  }
  return support::ReadFile(source.starts_with('/') ? source : support::path::Join(root(), source));
}

std::unique_ptr<contact::Driver> App::contactDriver(const manifest::Manifest* own, const manifest::Contact& c) const {
  const DriverChoice choice{own, c, mcpInvocation, HTTPClient, Err};
  for (const DriverEntry& entry : builtInDrivers()) {
    if (entry.serves(choice)) return entry.build(choice);
  }
  return std::make_unique<instruction::Driver>(c.Kind);
}

ContactDriverDescription App::contactDriverDescription(const manifest::Manifest* own,
                                                       const manifest::Contact& c) const {
  const DriverChoice choice{own, c, mcpInvocation, HTTPClient, Err};
  for (const DriverEntry& entry : builtInDrivers()) {
    if (!entry.serves(choice)) continue;
    if (auto d = entry.describe(choice)) return *d;
    break;
  }
  return {"instruction", std::string(kInstructionReason)};
}

int App::listContactDrivers(const manifest::Manifest* dep, const manifest::Manifest* own) const {
  // Each kind once, described from its last contact in manifest order.
  std::map<std::string, manifest::Contact> byKind;
  if (dep != nullptr) {
    for (const manifest::Agent& a : dep->Agents) {
      for (const manifest::Contact& c : a.Contacts) byKind[c.Kind] = c;
    }
  } else {
    own = nullptr;
    for (std::string_view kind : kBuiltInKinds) byKind[std::string(kind)].Kind = std::string(kind);
  }
  for (const auto& [kind, c] : byKind) {
    const ContactDriverDescription d = contactDriverDescription(own, c);
    support::Print(*Out, "kind={} driver={} reason={}\n", contact::BareOrQuoted(kind), contact::BareOrQuoted(d.driver),
                   Quote(d.reason));
  }
  return 0;
}

constexpr Option kContact[] = {
    {.name = "--intent", .kind = OptionKind::Value},
    {.name = "--message", .kind = OptionKind::Value, .missing = "--message needs a file or -"},
    {.name = "--wait"},
    {.name = "--external-ok"},
    {.name = "--dry-run"},
    {.name = "--list-drivers"},
};
constexpr OptionTable kContactOptions{.command = "contact",
                                  .options = kContact,
                                  .positionals = Positionals::One,
                                  .tooMany = "only one module id is allowed"};

int App::contact(const std::vector<std::string>& args) {
  auto opts = Read<kContactOptions>(args, *Err);
  if (!opts) return 2;
  std::string intent = opts->Value<"--intent">().value_or("question");
  std::optional<std::string> id, messageSource = opts->Value<"--message">();
  if (!opts->Args().empty()) id = opts->Args().front();
  bool wait = opts->Flag<"--wait">(), dryRun = opts->Flag<"--dry-run">(), externalOK = opts->Flag<"--external-ok">(),
       listDrivers = opts->Flag<"--list-drivers">();

  if (!id) {
    if (listDrivers) return listContactDrivers(nullptr, nullptr);
    support::Print(*Err, "contact: module id and --message FILE|- are required\n");
    return 2;
  }

  std::string message;
  if (!listDrivers) {
    if (!messageSource) {
      support::Print(*Err, "contact: module id and --message FILE|- are required\n");
      return 2;
    }
    auto read = readContactMessage(*messageSource);
    if (!read) {
      support::Print(*Err, "contact: message: {}\n", read.error());
      return 2;
    }
    if (support::text::TrimSpace(*read).empty()) {
      support::Print(*Err, "contact: message is empty\n");
      return 2;
    }
    message = std::move(*read);
  }

  // The id is checked against the id pattern before it names a folder of
  // the cache, so no word leads outside it.
  auto dep = cache::LoadManifest(root(), *id);
  if (!dep) {
    support::Print(*Err, "contact: {}\n", dep.error());
    return 2;
  }
  const routing::Resolution routed = routing::Resolve(*dep, intent, "");

  // Without an own manifest there is no consent and no organisation; that
  // matters only when a routed agent refuses outside requests.
  std::optional<manifest::Manifest> own;
  if (auto loaded = manifest::Load(support::path::Join(root(), "pactmodule.yml"))) {
    own = std::move(*loaded);
  } else if (anyRefusesExternal(routed.Matches)) {
    support::Print(*Err, "contact: own manifest: {}\n", loaded.error());
    return 2;
  }
  const manifest::Manifest* ownManifest = own ? &*own : nullptr;

  if (listDrivers) return listContactDrivers(&*dep, ownManifest);

  const bool refused = detail::externalRequestRefused(ownManifest, *dep, routed.Matches);
  if (refused && !externalOK) {
    support::Print(*Err, "contact: owner does not accept external requests; pass --external-ok only after human approval\n");
    return 2;
  }
  if (routed.Matches.empty()) {
    // The role comes from the dependency's manifest, so it is cleaned as
    // who cleans it.
    support::Print(*Err, "contact: nobody is declared for {} on {}; routed role is {}\n", Quote(intent), *id,
                   render::sanitize(routed.Role, 300));
    return 2;
  }

  // One contact is tried, never a second.
  const routing::Match& match = routed.Matches.front();
  const manifest::Contact& chosen = match.Contacts.front();
  if (mcpInvocation && chosen.Kind == "exec") {
    support::Print(*Err, "contact: exec contact: refused through MCP; run modpact contact from an approved CLI session\n");
    return 1;
  }

  contact::Request req;
  req.Agent = match.Agent.Name;
  req.Intent = intent;
  req.Module = dep->Module.ID;
  req.Origin = dep->Module.Repository;
  req.Contact = chosen;
  req.Message = std::move(message);
  req.Wait = wait;
  req.DryRun = dryRun;
  auto record = contactDriver(ownManifest, chosen)->Deliver(context(), req);
  if (!record) {
    support::Print(*Err, "{}\n", detail::deliveryFailure(req.Agent, chosen.Kind, record.error()));
    return 1;
  }
  support::Print(*Out, "{}\n", record->String());
  if (externalOK && refused) support::Print(*Err, "external request override recorded in delivery output\n");
  return 0;
}

}  // namespace modpact::cli
