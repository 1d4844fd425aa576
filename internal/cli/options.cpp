/*
 * Implements the option reader that every command uses. ReadOptions copies the table's rows and
 * command name into a ParsedOptions, then hands the words to readWords or readFlags according to
 * the table's style. Both readers fill parallel lists of matched rows and their values, plus the
 * positional words. The ParsedOptions queries then scan those reads, taking the latest one when a
 * single answer is needed. Reads named at compile time register their rows through markRead before
 * main, and IsRead looks them up there.
 */
#include "internal/cli/options.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "internal/support/print.h"
#include "internal/support/text/text.h"

namespace modpact::cli {

namespace {

// The truth values a flag accepts after "=".
std::optional<bool> parseFlagValue(std::string_view v) {
  // Only these exact spellings count, so "yes" or "" gives nullopt; readFlags reports that as an
  // invalid boolean, and Flag treats it as false.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

// Removes every leading dash, so "--id" and "-id" both become "id"; flag-style lookup and the
// usage sort compare names in this form.
std::string_view bareName(std::string_view name) {
  while (name.starts_with('-')) name.remove_prefix(1);
  return name;
}

// With bare set, names are compared without their dashes (flag style); otherwise the row name must
// match exactly (word style). The first matching row wins.
const Option* findOption(const OptionTable& table, std::string_view name, bool bare) {
  for (const Option& o : table.options) {
    if ((bare ? bareName(o.name) : o.name) == name) return &o;
  }
  return nullptr;
}

std::vector<std::string> split(std::string_view value, char separator) {
  std::vector<std::string> parts;
  // With no separator the whole value is a single part, even when it is empty.
  if (separator == '\0') {
    parts.emplace_back(value);
    return parts;
  }
  for (size_t start = 0;;) {
    size_t at = value.find(separator, start);
    // Empty pieces are kept, so "a,,b" gives "a", "", "b" and a trailing separator adds an empty
    // last part.
    parts.emplace_back(value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string format(std::string_view pattern, std::string_view word) {
  return fmt::format(fmt::runtime(pattern), word);
}

}  // namespace

// A missing name can only come from a code mistake, so the program aborts instead of returning an
// error.
const Option& ParsedOptions::row(std::string_view name) const {
  for (const Option& o : rows_) {
    if (o.name == name) return o;
  }
  support::Print(std::cerr, "modpact: the options of {} have no {}\n", command_, name);
  std::abort();
}

bool ParsedOptions::Given(std::string_view name) const {
  const Option* o = &row(name);
  // Reads are compared by row pointer, and a word consumed as a value is never a read, so "--role
  // --card" gives only --role.
  return std::any_of(read_.begin(), read_.end(), [&](const Read& r) { return r.option == o; });
}

bool ParsedOptions::Flag(std::string_view name) const {
  const Option* o = &row(name);
  for (auto it = read_.rbegin(); it != read_.rend(); ++it) {
    // The latest read decides: a read with no value means true, and a value is parsed, with
    // anything unparseable counting as false.
    if (it->option == o) return !it->value || parseFlagValue(*it->value).value_or(false);
  }
  return false;
}

std::optional<std::string> ParsedOptions::Value(std::string_view name) const {
  const Option* o = &row(name);
  for (auto it = read_.rbegin(); it != read_.rend(); ++it) {
    if (it->option == o) return it->value;
  }
  return std::nullopt;
}

std::vector<std::string> ParsedOptions::Values(std::string_view name) const {
  const Option* o = &row(name);
  std::vector<std::string> values;
  for (const Read& r : read_) {
    if (r.option != o || !r.value) continue;
    // For a Value option each read discards earlier values, so "--wire npm,cargo --wire go" gives
    // only "go"; a List keeps adding.
    if (o->kind != OptionKind::List) values.clear();
    for (std::string& part : split(*r.value, o->separator)) values.push_back(std::move(part));
  }
  return values;
}

std::string_view ParsedOptions::LastOf(std::initializer_list<std::string_view> names) const {
  // Every name is checked first, so a misspelled name aborts even when another listed name was
  // given.
  for (std::string_view name : names) (void)row(name);
  for (auto it = read_.rbegin(); it != read_.rend(); ++it) {
    if (std::find(names.begin(), names.end(), it->option->name) != names.end()) return it->option->name;
  }
  return {};
}

namespace {

// The rows that some read of the program names: filled before main runs,
// by the reads' templates.
std::vector<const Option*>& rowsRead() {
  // The function-local static exists before any rowRead initializer in another translation unit
  // calls markRead.
  static std::vector<const Option*> rows;
  return rows;
}

}  // namespace

bool detail::markRead(const Option& option) {
  // Duplicates are harmless because IsRead only tests presence; the true return value is what
  // initializes rowRead.
  rowsRead().push_back(&option);
  return true;
}

bool IsRead(const Option& option) {
  const auto& rows = rowsRead();
  return std::find(rows.begin(), rows.end(), &option) != rows.end();
}

namespace {

support::Status readWords(const OptionTable& table, std::span<const std::string> words,
                          std::vector<const Option*>& options, std::vector<std::optional<std::string>>& values,
                          std::vector<std::string>& args) {
  const OptionMessages& m = table.messages;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const Option* o = findOption(table, word, false);
    std::optional<std::string> value;
    // The "name=value" form is tried only after the whole word failed to match exactly, and only
    // when the table allows it.
    if (o == nullptr && table.equalsValue) {
      if (size_t eq = word.find('='); eq != std::string::npos) {
        o = findOption(table, std::string_view(word).substr(0, eq), false);
        // A flag accepts no "=" value here, so "--json=true" ends up reported as an unknown
        // option.
        if (o != nullptr && o->kind == OptionKind::Flag) o = nullptr;
        if (o != nullptr) value = word.substr(eq + 1);
      }
    }
    if (o == nullptr) {
      // Under None every non-option word is refused, and any word starting with a dash that
      // matched no row is unknown.
      if (IsOptionWord(word) || table.positionals == Positionals::None) {
        return support::Fail(format(m.unknown, m.quoteUnknown ? support::text::Quote(word) : word));
      }
      if (table.positionals == Positionals::One && !args.empty()) return support::Fail(std::string(table.tooMany));
      // Under Last, each new positional word replaces the ones before it.
      if (table.positionals == Positionals::Last) args.clear();
      args.push_back(word);
      continue;
    }
    if (o->kind != OptionKind::Flag && !value) {
      if (i + 1 == words.size()) {
        // The option's own missing text, when set, replaces the table's needsValue template.
        return support::Fail(o->missing.empty() ? format(m.needsValue, word) : std::string(o->missing));
      }
      value = words[++i];
    }
    options.push_back(o);
    values.push_back(std::move(value));
  }
  return {};
}

support::Status readFlags(const OptionTable& table, std::span<const std::string> words,
                          std::vector<const Option*>& options, std::vector<std::optional<std::string>>& values,
                          std::vector<std::string>& args) {
  const OptionMessages& m = table.messages;
  size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    // Reading stops at a word that does not start with "-" or at a lone "-"; that word and the
    // rest become args.
    if (word.size() < 2 || word[0] != '-') break;
    std::string_view name = std::string_view(word).substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      // Only the second dash is stripped here; a third dash is caught by the check below.
      if (name.empty()) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    // Rejects forms such as "---role", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return support::Fail(format(m.badSyntax, word));
    ++i;

    std::optional<std::string> value;
    // Splits at the first "=", so "--role=a=b" gives the value "a=b".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    const Option* o = findOption(table, name, true);
    if (o == nullptr) {
      // Help is recognized only when no row has that name, so a table defining "-h" reads it as an
      // ordinary flag.
      if (name == "h" || name == "help") return support::Fail("help requested");
      return support::Fail(format(m.unknown, name));
    }
    if (o->kind == OptionKind::Flag) {
      if (value && !parseFlagValue(*value)) {
        return support::Fail(fmt::format(fmt::runtime(m.invalidValue), support::text::Quote(*value), name));
      }
    } else if (!value) {
      // i already points past the option word, so i equal to the size means the option was the
      // last word.
      if (i == words.size()) return support::Fail(format(m.needsValue, name));
      value = words[i++];
    }
    options.push_back(o);
    values.push_back(std::move(value));
  }
  args.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return {};
}

}  // namespace

support::Result<ParsedOptions> ReadOptions(const OptionTable& table, std::span<const std::string> words) {
  std::vector<const Option*> options;
  std::vector<std::optional<std::string>> values;
  ParsedOptions parsed;
  parsed.rows_ = table.options;
  parsed.command_ = table.command;
  auto st = table.style == OptionStyle::Words ? readWords(table, words, options, values, parsed.args_)
                                              : readFlags(table, words, options, values, parsed.args_);
  // On failure the partial reads are dropped and only the error is returned.
  if (!st) return support::Fail(st.error());
  for (size_t i = 0; i < options.size(); ++i) parsed.read_.push_back({options[i], std::move(values[i])});
  return parsed;
}

support::Result<ParsedOptions> ReadOptions(const OptionTable& table, std::span<const std::string> words,
                                           std::ostream& err) {
  auto parsed = ReadOptions(table, words);
  if (parsed) return parsed;
  if (table.style == OptionStyle::Words) {
    support::Print(err, "{}: {}\n", table.command, parsed.error());
  } else {
    // A help request prints the usage alone, without any error line.
    if (parsed.error().Text() != "help requested") support::Print(err, "{}\n", parsed.error());
    WriteFlagUsage(table, err);
  }
  return parsed;
}

void WriteFlagUsage(const OptionTable& table, std::ostream& err) {
  std::vector<const Option*> sorted;
  for (const Option& o : table.options) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return bareName(a->name) < bareName(b->name); });
  support::Print(err, "Usage of {}:\n", table.command);
  for (const Option* o : sorted) {
    std::string_view kind = o->kind == OptionKind::Value ? " string" : o->kind == OptionKind::List ? " value" : "";
    support::Print(err, "  -{}{}\n    \t{}\n", bareName(o->name), kind, o->description);
  }
}

std::vector<std::string_view> ValueOptions(const OptionTable& table) {
  std::vector<std::string_view> names;
  for (const Option& o : table.options) {
    if (o.kind != OptionKind::Flag) names.push_back(bareName(o.name));
  }
  return names;
}

support::Result<std::vector<std::string>> interspersedArgs(std::span<const std::string> words,
                                                           const std::vector<std::string_view>& valueOptions) {
  std::vector<std::string> options;
  std::vector<std::string> others;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Words shorter than two characters or lacking "--" stay behind, including "-role" and a lone
    // "-".
    if (word.size() < 2 || !word.starts_with("--")) {
      others.push_back(word);
      continue;
    }
    options.push_back(word);
    std::string_view name = std::string_view(word).substr(2);
    // "--" itself has an empty name that is never in valueOptions, so it moves alone, like the "="
    // form and unknown names.
    if (name.find('=') != std::string_view::npos ||
        std::find(valueOptions.begin(), valueOptions.end(), name) == valueOptions.end()) {
      continue;
    }
    if (i + 1 == words.size()) return support::Fail(fmt::format("--{} needs a value", name));
    // The next word goes along as the value whatever it looks like, for example "--role --json".
    options.push_back(words[++i]);
  }
  // Because "--" moves forward too, double-dash options after it stay behind it, and readFlags
  // then reads them as positional words.
  options.insert(options.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return options;
}

std::span<const OptionTable* const> OptionTables() {
  // In the order of the help.
  static const OptionTable* const tables[] = {
      &kInitOptions, &kValidateOptions, &kAddOptions, &kSetOptions, &kPinOptions, &kUnpinOptions, &kWireOptions,
      &kUpdateOptions, &kRemoveOptions, &kShowOptions, &kFetchOptions, &kTrustShowOptions, &kSyncOptions,
      &kWhoOptions, &kContactOptions, &kStatusOptions, &kCatalogExportOptions, &kFmtOptions, &kVersionOptions,
      &kUpgradeOptions, &kDoctorOptions, &kUsageOptions, &kAgentAddOptions, &kAgentRemoveOptions, &kAgentListOptions,
      &kExportAddOptions, &kPolicySetOptions, &kCardExportOptions, &kCardVerifyOptions, &kCardShowOptions,
      &kExplainOptions, &kSetupOptions, &kMCPOptions,
  };
  // This order is the help order and also the order in which FindOptionTable searches.
  return tables;
}

const OptionTable* FindOptionTable(std::string_view command) {
  for (const OptionTable* t : OptionTables()) {
    // Help keys are compared exactly, and the first table with a matching key is returned.
    if (t->command == command) return t;
  }
  return nullptr;
}

}  // namespace modpact::cli
