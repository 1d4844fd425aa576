// The option reader of every command: each command describes its options in
// a table, and one reader reads its words by it, in one of two styles:
//   - the word style: the words compare exactly; options may stand before
//     or after the positional words; a value option takes the next word,
//     whatever it is; any other word that begins with "-" is unknown;
//   - the flag style (init, explain and the authoring commands): an option
//     is written with one or two dashes; a value option takes its value
//     after "=" or from the next word, whatever that word is; a flag takes
//     no value, or a truth value after "=" (1, t, T, true, TRUE, True and 0,
//     f, F, false, FALSE, False); reading stops at the first word that is
//     not an option (a lone "-" is one) or after the word "--", which is
//     dropped; "-h" and "-help" ask for the usage.
// interspersedArgs lets the flag style's double-dash options stand after
// the positional words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/error.h"

namespace modpact::cli {

enum class OptionKind {
  Flag,   // no value
  Value,  // one value; a later one replaces it
  List,   // a value each time it is given, all kept
};

struct Option {
  std::string_view name;  // as the usage line writes it: "--id", "-v"
  OptionKind kind = OptionKind::Flag;
  // Value and List: one word holds several values, split at it ("a,b");
  // '\0' for none.
  char separator = '\0';
  // The word style's message for a value option standing last, in place of
  // the table's "needs a value" template ("--out needs a file").
  std::string_view missing = {};
  // The flag style's usage text of the option.
  std::string_view description = {};
  // Taken and ignored, as every command takes the global --yes.
  bool noOp = false;
};

enum class OptionStyle { Words, Flags };

// What the word style does with a word that is not an option.
enum class Positionals {
  None,  // refused as the unknown word it is
  One,   // one kept; a second is refused with tooMany
  Last,  // the last one kept
  Many,  // all kept, in their order
};

// The message templates: "{}" stands for the word, or the option's name
// without its dashes in the flag style's texts.
struct OptionMessages {
  std::string_view unknown = "unknown option {}";
  bool quoteUnknown = false;  // the word quoted as text::Quote does
  std::string_view needsValue = "{} needs a value";
  // The flag style's texts; its invalid value template has the quoted value
  // first and the name second.
  std::string_view invalidValue = {};
  std::string_view badSyntax = {};
};

inline constexpr OptionMessages kFlagMessages{
    .unknown = "flag provided but not defined: -{}",
    .needsValue = "flag needs an argument: -{}",
    .invalidValue = "invalid boolean value {} for -{}",
    .badSyntax = "bad flag syntax: {}",
};

struct OptionTable {
  // The command's help key ("add", "card verify"): the prefix of its word
  // style messages and the name in its flag style usage.
  std::string_view command;
  std::span<const Option> options = {};
  OptionStyle style = OptionStyle::Words;
  Positionals positionals = Positionals::Many;
  std::string_view tooMany = {};  // One: the message at a second word
  OptionMessages messages = {};
  // Word style: a value option may also be written "--name=value".
  bool equalsValue = false;
};

// A table of the flag style.
constexpr OptionTable FlagTable(std::string_view command, std::span<const Option> options) {
  return {.command = command, .options = options, .style = OptionStyle::Flags, .messages = kFlagMessages};
}

// What the reader read: each option as often as it was given, in order,
// and the positional words. A handler reads its own options through
// Options below, by names checked when it compiles; these reads by a name
// known only when the program runs serve code that works over any table
// (the assistant server's path guard, the tables' tests), and a name that
// the table lacks stops the program, since it can only be a mistake in the
// code.
class ParsedOptions {
 public:
  // Whether the option was read, in any of its forms, even with an empty
  // value. A value that looks like an option is no option.
  bool Given(std::string_view name) const;
  // A flag's last truth value; false when it was not given.
  bool Flag(std::string_view name) const;
  // The value option's last value.
  std::optional<std::string> Value(std::string_view name) const;
  // Every value of a list option, or the last value of a value option,
  // split at the option's separator.
  std::vector<std::string> Values(std::string_view name) const;
  // The one of names given last; empty when none was.
  std::string_view LastOf(std::initializer_list<std::string_view> names) const;
  const std::vector<std::string>& Args() const { return args_; }

 private:
  friend support::Result<ParsedOptions> ReadOptions(const OptionTable& table, std::span<const std::string> words);
  struct Read {
    const Option* option;
    std::optional<std::string> value;
  };
  // The table's row of name; a name the table lacks stops the program.
  const Option& row(std::string_view name) const;
  // The table's rows and command, kept apart from the table itself, which
  // may be a temporary.
  std::span<const Option> rows_;
  std::string_view command_;
  std::vector<Read> read_;
  std::vector<std::string> args_;
};

// Reads words by the table; a failure's message is the error, and nothing
// is written ("help requested" for the flag style's help forms).
support::Result<ParsedOptions> ReadOptions(const OptionTable& table, std::span<const std::string> words);
// The same, a failure also written to err: "COMMAND: message" in the word
// style; the message and the usage in the flag style, the usage alone for
// its help forms.
support::Result<ParsedOptions> ReadOptions(const OptionTable& table, std::span<const std::string> words,
                                           std::ostream& err);

// An option's name written as a template argument of a read, so that the
// read can be checked against its command's table when it compiles.
template <size_t N>
struct OptionName {
  char text[N]{};
  consteval OptionName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

// Records that some read of the program names the option.
bool markRead(const Option& option);

// One record per row that a read names, made before main runs.
template <const OptionTable& Table, size_t Row>
inline const bool rowRead = markRead(Table.options[Row]);

template <const OptionTable& Table>
consteval size_t rowOf(std::string_view name) {
  for (size_t i = 0; i < Table.options.size(); ++i) {
    if (Table.options[i].name == name) return i;
  }
  return Table.options.size();
}

}  // namespace detail

// Whether a read of the program names the option: a row that no read names
// is one that its command takes and ignores.
bool IsRead(const Option& option);

// What the reader read from a command's words, read by names that the
// command's table must hold: parsed->Value<"--id">(). A name missing from
// the table does not compile, and every name read is recorded for IsRead.
// The table is defined constexpr beside its handler.
template <const OptionTable& Table>
class OptionsOf {
 public:
  explicit OptionsOf(ParsedOptions parsed) : parsed_(std::move(parsed)) {}

  template <OptionName Name>
  bool Given() const {
    return parsed_.Given(name<Name>());
  }
  template <OptionName Name>
  bool Flag() const {
    return parsed_.Flag(name<Name>());
  }
  template <OptionName Name>
  std::optional<std::string> Value() const {
    return parsed_.Value(name<Name>());
  }
  template <OptionName Name>
  std::vector<std::string> Values() const {
    return parsed_.Values(name<Name>());
  }
  template <OptionName... Names>
  std::string_view LastOf() const {
    return parsed_.LastOf({name<Names>()...});
  }
  const std::vector<std::string>& Args() const { return parsed_.Args(); }

 private:
  template <OptionName Name>
  static std::string_view name() {
    constexpr size_t row = detail::rowOf<Table>(Name.view());
    static_assert(row < Table.options.size(), "the command's option table has no option of this name");
    (void)detail::rowRead<Table, row>;
    return Name.view();
  }
  ParsedOptions parsed_;
};

// ReadOptions for a handler: its table's reads checked as it compiles.
template <const OptionTable& Table>
support::Result<OptionsOf<Table>> Read(std::span<const std::string> words) {
  auto parsed = ReadOptions(Table, words);
  if (!parsed) return support::Fail(parsed.error());
  return OptionsOf<Table>(std::move(*parsed));
}
template <const OptionTable& Table>
support::Result<OptionsOf<Table>> Read(std::span<const std::string> words, std::ostream& err) {
  auto parsed = ReadOptions(Table, words, err);
  if (!parsed) return support::Fail(parsed.error());
  return OptionsOf<Table>(std::move(*parsed));
}

// The flag style's usage: "Usage of COMMAND:" and every option, sorted by
// name, as "  -name string" (value), "  -name value" (list) or "  -name"
// (flag), each followed by "    \t" and its description on a line of its
// own.
void WriteFlagUsage(const OptionTable& table, std::ostream& err);

// The names, without their dashes, of the table's value and list options,
// in the table's order: the value options of interspersedArgs.
std::vector<std::string_view> ValueOptions(const OptionTable& table);

// interspersedArgs moves the double-dash option words before the others, so
// that options may follow positional words: a word of two or more
// characters beginning with "--" (the word "--" itself too) is an option
// word, and when it names one of valueOptions without an "=", the next
// word, whatever it is, goes with it as its value ("--%s needs a value"
// when there is none). Every other word, single-dash options included, keeps
// its order after the option words.
support::Result<std::vector<std::string>> interspersedArgs(std::span<const std::string> words,
                                                           const std::vector<std::string_view>& valueOptions);

// An option word: one that begins with "-". The word style reports any such
// word it does not know as unknown.
inline bool IsOptionWord(std::string_view word) { return word.starts_with("-"); }

// The table of every command, and the one of a help key ("card verify"),
// nullptr when there is none.
std::span<const OptionTable* const> OptionTables();
const OptionTable* FindOptionTable(std::string_view command);

// The tables, each defined constexpr beside its command's handler.
extern const OptionTable kInitOptions;
extern const OptionTable kValidateOptions;
extern const OptionTable kAddOptions;
extern const OptionTable kSetOptions;
extern const OptionTable kPinOptions;
extern const OptionTable kUnpinOptions;
extern const OptionTable kWireOptions;
extern const OptionTable kUpdateOptions;
extern const OptionTable kRemoveOptions;
extern const OptionTable kShowOptions;
extern const OptionTable kFetchOptions;
extern const OptionTable kTrustShowOptions;
extern const OptionTable kSyncOptions;
extern const OptionTable kWhoOptions;
extern const OptionTable kContactOptions;
extern const OptionTable kStatusOptions;
extern const OptionTable kCardExportOptions;
extern const OptionTable kCardVerifyOptions;
extern const OptionTable kCardShowOptions;
extern const OptionTable kCatalogExportOptions;
extern const OptionTable kFmtOptions;
extern const OptionTable kVersionOptions;
extern const OptionTable kUpgradeOptions;
extern const OptionTable kDoctorOptions;
extern const OptionTable kUsageOptions;
extern const OptionTable kAgentAddOptions;
extern const OptionTable kAgentRemoveOptions;
extern const OptionTable kAgentListOptions;
extern const OptionTable kExportAddOptions;
extern const OptionTable kPolicySetOptions;
extern const OptionTable kExplainOptions;
extern const OptionTable kSetupOptions;
extern const OptionTable kMCPOptions;

}  // namespace modpact::cli
