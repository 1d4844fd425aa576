// policy set: sets intent-to-role mappings, the consumer boundary and the
// notes of the module's policy, through the manifest transaction of
// mutateManifest.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/author.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/records.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"

namespace modpact::cli {

// Splits on commas and trims each item, so " a, b ,c" gives ["a","b","c"]; text that is empty or
// only whitespace gives an empty list.
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  // This early return gives an empty list for "--may ''". It still counts as given and, further
  // down, replaces the stored actions with nothing.
  if (support::text::TrimSpace(text).empty()) return items;
  for (std::string_view item : support::text::Split(text, ',')) items.emplace_back(support::text::TrimSpace(item));
  return items;
}

namespace {

// The three value options each set one part of the policy; --yes is accepted and ignored.
constexpr Option kPolicySet[] = {
    {.name = "--may", .kind = OptionKind::Value, .description = "comma-separated allowed consumer actions"},
    {.name = "--may-not", .kind = OptionKind::Value, .description = "comma-separated forbidden consumer actions"},
    {.name = "--notes", .kind = OptionKind::Value, .description = "policy notes"},
    {.name = "--yes", .description = "accept inputs (no-op)", .noOp = true},
};

}  // namespace

constexpr OptionTable kPolicySetOptions = FlagTable("policy set", kPolicySet);

// Only the "set" subcommand exists. Usage errors return 2; otherwise the result of mutateManifest
// is returned.
int App::policy(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "set") {
    support::Print(*Err, "policy: expected set\n");
    return 2;
  }
  constexpr std::string_view kExpected = "policy set: expected INTENT=ROLE mappings or --may/--may-not/--notes\n";
  auto words = interspersedArgs(std::span(args).subspan(1), ValueOptions(kPolicySetOptions));
  // A failure to split the words flows into the same error path as a failure to read the options,
  // so both print kExpected.
  auto opts = words ? Read<kPolicySetOptions>(*words, *Err) : support::Fail(words.error());
  if (!opts) {
    *Err << kExpected;
    return 2;
  }
  // Presence comes from what the reader read, so a value that looks like
  // an option ("--notes --may") never counts as that option.
  std::optional<std::vector<std::string>> mayList, mayNotList;
  std::optional<std::string> newNotes = opts->Value<"--notes">();
  if (auto may = opts->Value<"--may">()) mayList = splitList(*may);
  if (auto mayNot = opts->Value<"--may-not">()) mayNotList = splitList(*mayNot);
  // With no mapping and no option there is nothing to change, so this is a usage error and the
  // manifest is never touched.
  if (opts->Args().empty() && !mayList && !mayNotList && !newNotes) {
    *Err << kExpected;
    return 2;
  }

  std::vector<std::pair<std::string, std::string>> intents;
  for (const std::string& word : opts->Args()) {
    size_t eq = word.find('=');
    // Rejects a word with no '=', with an empty intent ("=owner") or with an empty role ("bug=").
    // The split is at the first '=', so "a=b=c" maps intent "a" to role "b=c".
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
      support::Print(*Err, "policy set: invalid mapping {}\n", support::text::Quote(word));
      return 2;
    }
    intents.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }

  // The same change is given twice: as an edit of the parsed manifest and as UpdatePolicy over the
  // raw file bytes, both built from the same intents, lists and notes.
  return mutateManifest(
      "policy set",
      [&](manifest::Manifest& m) -> support::Status {
        // Creates the policy if it is absent. Existing intents are kept, and a repeated intent
        // keeps its last role: "bug=owner bug=support" leaves "support".
        manifest::Policy& p = m.Policy ? *m.Policy : m.Policy.emplace();
        for (const auto& [intent, role] : intents) p.Intents[intent] = role;
        // Consumers are only created when a list was given. Each given list replaces the old one
        // whole, and its Given flag records that it was set, even when empty.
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
        // Notes change only when --notes was given; --notes "" stores empty notes.
        if (newNotes) p.Notes = *newNotes;
        return {};
      },
      [&](std::string_view bytes) { return manifest::UpdatePolicy(bytes, intents, mayList, mayNotList, newNotes); },
      fmt::format("updated policy ({} intent mapping(s))", opts->Args().size()));
}

}  // namespace modpact::cli
