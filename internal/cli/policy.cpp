// policy set: sets intent-to-role mappings, the consumer boundary and the
// notes of the module's policy, through the manifest transaction of
// mutateManifest.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/cli/app.h"
#include "internal/cli/author.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/records.h"
#include "internal/support/text/text.h"

namespace modpact::cli {

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  if (support::text::TrimSpace(text).empty()) return items;
  for (std::string_view item : support::text::Split(text, ',')) items.emplace_back(support::text::TrimSpace(item));
  return items;
}

int App::policy(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "set") {
    fmt::print(*Err, "policy: expected set\n");
    return 2;
  }
  constexpr std::string_view kExpected = "policy set: expected INTENT=ROLE mappings or --may/--may-not/--notes\n";
  std::string may, mayNot, notes;
  bool yes = false;
  OptionParser parser("policy set", *Err);
  parser.Text("may", &may, "comma-separated allowed consumer actions");
  parser.Text("may-not", &mayNot, "comma-separated forbidden consumer actions");
  parser.Text("notes", &notes, "policy notes");
  parser.Switch("yes", &yes, "accept inputs (no-op)");
  auto words = interspersedArgs(std::span(args).subspan(1), parser.ValueOptions());
  if (!words || !parser.Parse(*words)) {
    *Err << kExpected;
    return 2;
  }
  // Presence comes from what the parser read, so a value that looks like
  // an option ("--notes --may") never counts as that option.
  std::optional<std::vector<std::string>> mayList, mayNotList;
  std::optional<std::string> newNotes;
  if (parser.Given("may")) mayList = splitList(may);
  if (parser.Given("may-not")) mayNotList = splitList(mayNot);
  if (parser.Given("notes")) newNotes = notes;
  if (parser.Args().empty() && !mayList && !mayNotList && !newNotes) {
    *Err << kExpected;
    return 2;
  }

  std::vector<std::pair<std::string, std::string>> intents;
  for (const std::string& word : parser.Args()) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
      fmt::print(*Err, "policy set: invalid mapping {}\n", support::text::Quote(word));
      return 2;
    }
    intents.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }

  return mutateManifest(
      "policy set",
      [&](manifest::Manifest& m) -> support::Status {
        manifest::Policy& p = m.Policy ? *m.Policy : m.Policy.emplace();
        for (const auto& [intent, role] : intents) p.Intents[intent] = role;
        if (mayList || mayNotList) {
          manifest::Consumers& c = p.Consumers ? *p.Consumers : p.Consumers.emplace();
          if (mayList) {
            c.May = *mayList;
            c.MayGiven = true;
          }
          if (mayNotList) {
            c.MayNot = *mayNotList;
            c.MayNotGiven = true;
          }
        }
        if (newNotes) p.Notes = *newNotes;
        return {};
      },
      [&](std::string_view bytes) { return manifest::UpdatePolicy(bytes, intents, mayList, mayNotList, newNotes); },
      fmt::format("updated policy ({} intent mapping(s))", parser.Args().size()));
}

}  // namespace modpact::cli
