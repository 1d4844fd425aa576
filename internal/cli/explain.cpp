// explain: prints the section of the built-in field reference for one
// manifest field path, as Markdown or as JSON.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/cli/reference.h"
#include "internal/support/json/json.h"
#include "internal/support/print.h"

namespace modpact::embedded {
extern const std::string_view field_reference;
}  // namespace modpact::embedded

namespace modpact::cli {
namespace {

// A field section's heading line; its group is the path. The closing
// "Extension fields" heading has no backticks, so the last field section
// runs to the end of the text.
const RE2& headingPattern() {
  static const RE2 pattern("(?m)^## `([^`]+)`$");
  return pattern;
}

struct Heading {
  size_t at;              // where the heading line begins
  std::string_view path;  // its path
};

// Every heading of the text, in order.
std::vector<Heading> headings(std::string_view text) {
  std::vector<Heading> found;
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece path;
  while (RE2::FindAndConsume(&rest, headingPattern(), &path)) {
    // The path stands after "## `" at the start of its line.
    found.push_back({static_cast<size_t>(path.data() - text.data()) - 4, std::string_view(path.data(), path.size())});
  }
  return found;
}

std::string withoutListMarks(std::string_view path) {
  std::string out(path);
  for (size_t at = out.find("[]"); at != std::string::npos; at = out.find("[]", at)) out.erase(at, 2);
  return out;
}

}  // namespace

std::string_view FieldReference() { return embedded::field_reference; }

std::optional<ReferenceSection> referenceSection(std::string_view path) {
  const std::string_view text = FieldReference();
  const std::string wanted = withoutListMarks(path);
  const std::vector<Heading> all = headings(text);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].path != path && withoutListMarks(all[i].path) != wanted) continue;
    size_t end = i + 1 < all.size() ? all[i + 1].at : text.size();
    std::string section(text.substr(all[i].at, end - all[i].at));
    while (section.ends_with('\n')) section.pop_back();
    return ReferenceSection{std::string(all[i].path), section + "\n"};
  }
  return std::nullopt;
}

namespace {

constexpr Option kExplain[] = {
    {.name = "--json", .description = "JSON output"},
    {.name = "--yes", .description = "accept inputs (no-op)", .noOp = true},
};

}  // namespace

constexpr OptionTable kExplainOptions = FlagTable("explain", kExplain);

int App::explain(const std::vector<std::string>& args) {
  auto words = interspersedArgs(args, {});
  auto opts = words ? Read<kExplainOptions>(*words, *Err) : support::Fail(words.error());
  if (!opts || opts->Args().size() != 1) {
    support::Print(*Err, "explain: exactly one manifest field path is required\n");
    return 2;
  }
  const bool json = opts->Flag<"--json">();
  const std::string& path = opts->Args()[0];
  auto section = referenceSection(path);
  if (!section) {
    support::Print(*Err, "explain: unknown manifest field {}\n", path);
    return 2;
  }
  if (json) {
    support::json::Value doc = support::json::Value::object();
    doc["path"] = section->Path;
    doc["markdown"] = section->Markdown;
    *Out << support::json::Encode(doc);
  } else {
    *Out << section->Markdown;
  }
  return 0;
}

}  // namespace modpact::cli
