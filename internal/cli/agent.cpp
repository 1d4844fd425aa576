// agent: declares, removes and lists the agents that own the module,
// through the manifest transaction of mutateManifest.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/author.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/decode.h"

namespace modpact::cli {
namespace {

using manifest::Contact;

// The contact keys that "--contact" may set: every field but "headers",
// which cannot be written in this form. List fields take "|"-separated items.
struct ContactField {
  std::string_view key;
  // Points at the Contact string that a key sets; each entry of kContactFields sets this or list,
  // never both, and parseContact dereferences it whenever list is null.
  std::string Contact::*text = nullptr;
  std::vector<std::string> Contact::*list = nullptr;
};
// Searched linearly by exact key, so key case matters: "Kind" is not "kind" and is refused as an
// unknown field.
constexpr ContactField kContactFields[] = {
    {"intents", nullptr, &Contact::Intents},
    {"kind", &Contact::Kind},
    {"note", &Contact::Note},
    {"url", &Contact::URL},
    {"skill", &Contact::Skill},
    {"address", &Contact::Address},
    {"subject-prefix", &Contact::SubjectPrefix},
    {"repo", &Contact::Repo},
    {"labels", nullptr, &Contact::Labels},
    {"template", &Contact::Template},
    {"project", &Contact::Project},
    {"organization", &Contact::Organization},
    {"issue-type", &Contact::IssueType},
    {"channel", &Contact::Channel},
    {"handle", &Contact::Handle},
    {"server", &Contact::Server},
    {"method", &Contact::Method},
    {"content-type", &Contact::ContentType},
    {"body", &Contact::Body},
    {"command", nullptr, &Contact::Command},
    {"args", nullptr, &Contact::Args},
    {"stdin", &Contact::Stdin},
};

// Null for any key not in the table; parseContact then tries the "x-" extension form before
// refusing the key.
const ContactField* contactField(std::string_view key) {
  for (const ContactField& f : kContactFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

}  // namespace

// Works in two passes. The first splits the text on commas and checks every field's form and
// uniqueness before any value is set. The second assigns the values. A value can therefore hold no
// comma. For example, "intents=review|fix, kind=mail" gives Intents {"review", "fix"} and Kind
// "mail".
support::Result<Contact> parseContact(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (std::string_view raw : support::text::Split(text, ',')) {
    std::string_view field = support::text::TrimSpace(raw);
    size_t eq = field.find('=');
    // The check runs on the trimmed field, while the message quotes it untrimmed. "=x" fails on eq
    // == 0, "kind=" fails on eq + 1 == size, and a field with no "=" fails on npos.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == field.size()) {
      return support::Fail(fmt::format("expected key=value in {}", support::text::Quote(raw)));
    }
    std::string key(field.substr(0, eq));
    // Compares against the keys seen so far, so a second "kind=..." fails even if it repeats the
    // same value.
    for (const auto& [seen, value] : fields) {
      if (seen == key) return support::Fail("duplicate field " + key);
    }
    fields.emplace_back(std::move(key), std::string(field.substr(eq + 1)));
  }

  Contact c;
  // Fields are applied in input order, so an unknown key is refused only after every field has
  // passed the form and duplicate checks.
  for (const auto& [key, value] : fields) {
    if (const ContactField* f = contactField(key)) {
      if (f->list != nullptr) {
        // Splits on "|" and appends each item in order. For example, "labels=bug|p1" gives Labels
        // {"bug", "p1"}.
        for (std::string_view item : support::text::Split(value, '|')) (c.*(f->list)).emplace_back(item);
      } else {
        c.*(f->text) = value;
      }
    } else if (key.starts_with("x-")) {
      // Stores the value as YAML text under the full key, "x-" included.
      c.Extensions[key] = support::yaml::NewText(value);
    } else {
      return support::Fail("unknown field " + key);
    }
  }
  auto given = [&](std::string_view key) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
  };
  // Tests only that the keys appear. Their values cannot be empty, because the first pass has
  // already refused that.
  if (!given("intents") || !given("kind")) return support::Fail("intents and kind are required");

  // The manifest's own contact checks, on a manifest that holds nothing but
  // this contact.
  manifest::Manifest probe;
  // Schema 1, a placeholder id and a lone owner agent make a minimal manifest. The intent is that
  // the contact carries any error Validate reports.
  probe.Schema = 1;
  probe.Module.ID = "probe";
  manifest::Agent& owner = probe.Agents.emplace_back();
  owner.Name = "probe";
  owner.Role = "owner";
  owner.Contacts = {c};
  if (auto st = manifest::Validate(probe); !st) return support::Fail(st.error());
  // Returns the contact alone; the probe manifest is discarded.
  return c;
}

// Dispatches on the first word and passes the remaining words to the action. No words, or an
// unknown action, exits 2.
int App::agent(const std::vector<std::string>& args) {
  if (args.empty()) {
    support::Print(*Err, "agent: expected add, remove, or list\n");
    return 2;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "add") return agentAdd(rest);
  if (args[0] == "remove") return agentRemove(rest);
  if (args[0] == "list") return agentList(rest);
  support::Print(*Err, "agent: unknown action {}\n", args[0]);
  return 2;
}

namespace {

// --scope and --contact are List options, so each repeat adds a value; --yes is accepted and has
// no effect.
constexpr Option kAgentAdd[] = {
    {.name = "--role", .kind = OptionKind::Value, .description = "agent role"},
    {.name = "--card", .kind = OptionKind::Value, .description = "A2A Agent Card URL or file"},
    {.name = "--scope", .kind = OptionKind::List, .description = "owned path glob (repeatable)"},
    {.name = "--contact", .kind = OptionKind::List, .description = "comma-separated contact fields (repeatable)"},
    {.name = "--yes", .description = "accept inputs (no-op)", .noOp = true},
};
constexpr Option kAgentRemove[] = {
    {.name = "--yes", .description = "accept inputs (no-op)", .noOp = true},
};
constexpr Option kAgentList[] = {
    {.name = "--json", .description = "JSON output"},
    {.name = "--yes", .description = "accept inputs (no-op)", .noOp = true},
};

}  // namespace

constexpr OptionTable kAgentAddOptions = FlagTable("agent add", kAgentAdd);
constexpr OptionTable kAgentRemoveOptions = FlagTable("agent remove", kAgentRemove);
constexpr OptionTable kAgentListOptions = FlagTable("agent list", kAgentList);

int App::agentAdd(const std::vector<std::string>& args) {
  auto words = interspersedArgs(args, ValueOptions(kAgentAddOptions));
  if (!words) {
    support::Print(*Err, "agent add: {}\n", words.error());
    return 2;
  }
  // Read is given the error stream and reports its own failure, so this path returns 2 without a
  // message.
  auto opts = Read<kAgentAddOptions>(*words, *Err);
  if (!opts) return 2;
  const std::string role = opts->Value<"--role">().value_or("");
  // Needs exactly one non-empty NAME and a non-empty --role.
  if (opts->Args().size() != 1 || opts->Args()[0].empty() || role.empty()) {
    support::Print(*Err, "agent add: NAME and --role are required\n");
    return 2;
  }

  manifest::Agent added;
  added.Name = opts->Args()[0];
  added.Role = role;
  added.Scope = opts->Values<"--scope">();
  added.Card = opts->Value<"--card">().value_or("");
  // Every contact is parsed before the manifest is touched. The first invalid one exits 2, and
  // nothing is written.
  for (const std::string& text : opts->Values<"--contact">()) {
    auto c = parseContact(text);
    if (!c) {
      support::Print(*Err, "agent add: invalid --contact: {}\n", c.error());
      return 2;
    }
    added.Contacts.push_back(std::move(*c));
  }

  // The first callback works on the parsed manifest and refuses a name already declared. The
  // second makes the same change on the file's bytes through AppendAgent.
  return mutateManifest(
      "agent add",
      [&](manifest::Manifest& m) -> support::Status {
        for (const manifest::Agent& a : m.Agents) {
          if (a.Name == added.Name) return support::Fail(fmt::format("agent {} already exists", added.Name));
        }
        m.Agents.push_back(added);
        return {};
      },
      [&](std::string_view bytes) { return manifest::AppendAgent(bytes, added); },
      fmt::format("added agent {}", added.Name));
}

int App::agentRemove(const std::vector<std::string>& args) {
  auto words = interspersedArgs(args, ValueOptions(kAgentRemoveOptions));
  // A failure of interspersedArgs becomes the error of opts. Any failure here then prints the same
  // "NAME is required" message.
  auto opts = words ? Read<kAgentRemoveOptions>(*words, *Err) : support::Fail(words.error());
  if (!opts || opts->Args().size() != 1) {
    support::Print(*Err, "agent remove: NAME is required\n");
    return 2;
  }
  const std::string name = opts->Args()[0];

  return mutateManifest(
      "agent remove",
      [&](manifest::Manifest& m) -> support::Status {
        // Removes every agent with that name, not just the first. If none matched, the call fails
        // with NotFoundError.
        auto gone = std::erase_if(m.Agents, [&](const manifest::Agent& a) { return a.Name == name; });
        if (gone == 0) return support::Fail(support::NotFoundError());
        return {};
      },
      [&](std::string_view bytes) { return manifest::RemoveAgent(bytes, name); },
      fmt::format("removed agent {}", name));
}

int App::agentList(const std::vector<std::string>& args) {
  // Any positional word makes this exit 2. In that case Read has printed nothing, so there is no
  // message.
  auto opts = Read<kAgentListOptions>(args, *Err);
  if (!opts || !opts->Args().empty()) return 2;
  const bool json = opts->Flag<"--json">();

  // Loads the manifest file directly, outside mutateManifest, and changes nothing.
  auto m = manifest::Load(support::path::Join(root(), "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "agent list: {}\n", m.error());
    return 2;
  }
  // An empty agent list counts as a failure with exit 2, not as empty output.
  if (m->Agents.empty()) {
    support::Print(*Err, "agent list: no agents declared\n");
    return 2;
  }
  std::vector<manifest::Agent> agents = m->Agents;
  // Sorts a copy by name. stable_sort keeps manifest order among agents that share a name.
  std::stable_sort(agents.begin(), agents.end(),
                   [](const manifest::Agent& a, const manifest::Agent& b) { return a.Name < b.Name; });

  if (json) {
    support::json::Value list = support::json::Value::array();
    for (const manifest::Agent& a : agents) {
      // Every agent is converted before anything is written to the output stream. One failure
      // exits 1 and leaves no partial array.
      auto j = manifest::ToJSON(a);
      if (!j) {
        support::Print(*Err, "agent list: {}\n", j.error());
        return 1;
      }
      list.push_back(std::move(*j));
    }
    *Out << support::json::Encode(list);
  } else {
    for (const manifest::Agent& a : agents) {
      std::string scope;
      for (const std::string& glob : a.Scope) scope += (scope.empty() ? "" : ",") + glob;
      support::Print(*Out, "{}\t{}\t{}\t{} contact(s)\n", a.Name, a.Role, scope, a.Contacts.size());
    }
  }
  // The count goes to the error stream, so the output stream holds only the listing or the JSON.
  support::Print(*Err, "{} agent(s)\n", agents.size());
  return 0;
}

}  // namespace modpact::cli
