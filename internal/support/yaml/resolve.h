// How scalar texts read as typed values (YAML 1.2
// core schema plus a few YAML 1.1 forms). Shared by the reader, the writer
// and the decoder of this package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace modpact::support::yaml::detail {

inline constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";

// "tag:yaml.org,2002:int" becomes "!!int"; other tags stay as they are.
std::string ShortTag(std::string_view tag);
// Whether tag, short or long, is "!!" followed by name (without copying).
inline bool TagIs(std::string_view tag, std::string_view name) {
  auto equal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  };
  if (tag.size() == name.size() + 2 && tag[0] == '!' && tag[1] == '!') return equal(tag.substr(2), name);
  return tag.starts_with(kLongTagPrefix) && equal(tag.substr(kLongTagPrefix.size()), name);
}

struct Resolved {
  enum class Type { Null, Bool, Int, Uint, Float, Str, Timestamp, Merge, Other };
  std::string tag;  // short form
  Type type = Type::Str;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double floating = 0;
};

// What a text reads as under a tag ("" for a plain scalar without one).
// Fails with "cannot decode !!str `abc` as a !!int" when an explicit tag
// refuses the text.
std::optional<Resolved> Resolve(std::string_view tag, std::string_view text, std::string* error);
// The tag a plain text reads as without any tag.
std::string PlainTag(std::string_view text);
std::string_view PlainTagView(std::string_view text);  // the same, not copied

// YAML 1.1 forms that are still quoted when a string is written.
bool IsOldBool(std::string_view s);
bool IsBase60Float(std::string_view s);

// The shortest digits that read back as v, with an exponent below 1e-4
// and from 1e6 on ("1e+06"); "NaN", "+Inf" and "-Inf" for the others.
std::string FormatFloat(double v);

}  // namespace modpact::support::yaml::detail
