#include "internal/cli/options.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/support/text/text.h"

namespace modpact::cli {

namespace {

// The truth values a switch accepts after "=".
std::optional<bool> parseSwitchValue(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

}  // namespace

void OptionParser::Text(std::string_view name, std::string* value, std::string_view description) {
  options_.push_back({std::string(name), value, std::string(description)});
}

void OptionParser::List(std::string_view name, std::vector<std::string>* values, std::string_view description) {
  options_.push_back({std::string(name), values, std::string(description)});
}

void OptionParser::Switch(std::string_view name, bool* value, std::string_view description) {
  options_.push_back({std::string(name), value, std::string(description)});
}

std::vector<std::string_view> OptionParser::ValueOptions() const {
  std::vector<std::string_view> names;
  for (const Option& o : options_) {
    if (!std::holds_alternative<bool*>(o.target)) names.push_back(o.name);
  }
  return names;
}

const OptionParser::Option* OptionParser::find(std::string_view name) const {
  auto it = std::find_if(options_.begin(), options_.end(), [&](const Option& o) { return o.name == name; });
  return it == options_.end() ? nullptr : &*it;
}

support::Status OptionParser::fail(std::string message) const {
  fmt::print(err_, "{}\n", message);
  usage();
  return support::Fail(std::move(message));
}

void OptionParser::usage() const {
  std::vector<const Option*> sorted;
  for (const Option& o : options_) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });
  fmt::print(err_, "Usage of {}:\n", name_);
  for (const Option* o : sorted) {
    std::string_view kind = std::holds_alternative<std::string*>(o->target)                ? " string"
                            : std::holds_alternative<std::vector<std::string>*>(o->target) ? " value"
                                                                                            : "";
    fmt::print(err_, "  -{}{}\n    \t{}\n", o->name, kind, o->description);
  }
}

support::Status OptionParser::Parse(std::span<const std::string> words) {
  args_.clear();
  given_.clear();
  size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') break;
    std::string_view name = std::string_view(word).substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++i;

    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Option* o = find(name);
    if (o == nullptr) {
      if (name == "h" || name == "help") {
        usage();
        return support::Fail("help requested");
      }
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    given_.insert(o->name);

    if (bool* const* sw = std::get_if<bool*>(&o->target)) {
      if (!value) {
        **sw = true;
        continue;
      }
      std::optional<bool> b = parseSwitchValue(*value);
      if (!b) return fail(fmt::format("invalid boolean value {} for -{}", support::text::Quote(*value), name));
      **sw = *b;
      continue;
    }
    if (!value) {
      if (i == words.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      value = words[i++];
    }
    if (std::string* const* text = std::get_if<std::string*>(&o->target)) {
      **text = std::string(*value);
    } else {
      std::get<std::vector<std::string>*>(o->target)->emplace_back(*value);
    }
  }
  args_.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return {};
}

support::Result<std::vector<std::string>> interspersedArgs(std::span<const std::string> words,
                                                           const std::vector<std::string_view>& valueOptions) {
  std::vector<std::string> options;
  std::vector<std::string> others;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || !word.starts_with("--")) {
      others.push_back(word);
      continue;
    }
    options.push_back(word);
    std::string_view name = std::string_view(word).substr(2);
    if (name.find('=') != std::string_view::npos ||
        std::find(valueOptions.begin(), valueOptions.end(), name) == valueOptions.end()) {
      continue;
    }
    if (i + 1 == words.size()) return support::Fail(fmt::format("--{} needs a value", name));
    options.push_back(words[++i]);
  }
  options.insert(options.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return options;
}

}  // namespace modpact::cli
