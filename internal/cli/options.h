// The option parser of the commands that read their options in the common
// form (init, explain and the authoring commands), and interspersedArgs,
// which lets their double-dash options stand after the positional words.
#pragma once

#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/support/error.h"

namespace modpact::cli {

// OptionParser reads the options at the front of a command's words:
//   - an option is written with one or two dashes; a text option takes its
//     value after "=" or from the next word, whatever that word is; a switch
//     takes no value, or a truth value after "=" (1, t, T, true, TRUE, True
//     and 0, f, F, false, FALSE, False); a list option adds each value;
//   - reading stops at the first word that is not an option (a lone "-" is
//     one) or after the word "--", which is dropped; the rest are Args;
//   - an unknown option, a missing value or a bad switch value writes one
//     line ("flag provided but not defined: -x", "flag needs an argument:
//     -x", ...) and then the usage; "-h" and "-help" write the usage alone.
// The usage is "Usage of NAME:" and every option, sorted by name, as
//   "  -name string" (text), "  -name value" (list) or "  -name" (switch),
// each followed by "    \t" and its description on a line of its own.
class OptionParser {
 public:
  // name heads the usage ("agent add"); messages and the usage go to err.
  OptionParser(std::string name, std::ostream& err) : name_(std::move(name)), err_(err) {}

  // Each option writes into the variable given, which must outlive Parse.
  // Names are distinct and given without dashes.
  void Text(std::string_view name, std::string* value, std::string_view description);
  void List(std::string_view name, std::vector<std::string>* values, std::string_view description);
  void Switch(std::string_view name, bool* value, std::string_view description);

  // Reads the options from the front of words. On a failure (and for -h
  // and -help) it has already written its message and the usage to err;
  // the error holds the message line ("help requested" for the help forms).
  [[nodiscard]] support::Status Parse(std::span<const std::string> words);
  // The words after the options, as Parse left them.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether Parse read the option, in any of its forms (one or two dashes,
  // the value after "=" or in the next word), even with an empty value.
  bool Given(std::string_view name) const { return given_.contains(std::string(name)); }
  // The names of the options that take a value (text and list options), in
  // the order they were defined: the value options of interspersedArgs.
  std::vector<std::string_view> ValueOptions() const;

 private:
  struct Option {
    std::string name;
    std::variant<std::string*, std::vector<std::string>*, bool*> target;
    std::string description;
  };
  const Option* find(std::string_view name) const;
  support::Status fail(std::string message) const;
  void usage() const;

  std::string name_;
  std::ostream& err_;
  std::vector<Option> options_;
  std::vector<std::string> args_;
  std::set<std::string> given_;
};

// interspersedArgs moves the double-dash option words before the others, so
// that options may follow positional words: a word of two or more
// characters beginning with "--" (the word "--" itself too) is an option
// word, and when it names one of valueOptions without an "=", the next
// word, whatever it is, goes with it as its value ("--%s needs a value"
// when there is none). Every other word, single-dash options included, keeps
// its order after the option words.
support::Result<std::vector<std::string>> interspersedArgs(std::span<const std::string> words,
                                                           const std::vector<std::string_view>& valueOptions);

}  // namespace modpact::cli
