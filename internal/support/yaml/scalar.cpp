/*
 * Applies one set of scalar rules for both decoders. IndicatedString decides from tag and style
 * alone whether a scalar must stay text. ResolveScalar returns !!str for those scalars without
 * reading the text, and otherwise defers to Resolve. The Fill functions then map a Resolved value
 * onto a boolean, a 64-bit integer or a generic value, giving None for a null and WrongType or
 * OutOfRange rather than forcing a conversion.
 */
#include "internal/support/yaml/scalar.h"

#include <cmath>

#include "internal/support/yaml/node.h"

namespace modpact::support::yaml::detail {

namespace {

// Only these exact spellings match, so mixed case such as "yEs" is not read as a boolean.
bool IsOldBoolTrue(std::string_view s) {
  return s == "y" || s == "Y" || s == "yes" || s == "Yes" || s == "YES" || s == "on" || s == "On" || s == "ON";
}
bool IsOldBoolFalse(std::string_view s) {
  return s == "n" || s == "N" || s == "no" || s == "No" || s == "NO" || s == "off" || s == "Off" || s == "OFF";
}

}  // namespace

bool IndicatedString(const ScalarView& s) {
  // A quoted or block style makes a string only with no tag or the bare "!" tag; any other
  // explicit tag goes to Resolve even when the text is quoted.
  return TagIs(s.tag, "str") || ((s.tag.empty() || s.tag == "!") && (s.style & kQuotedStyles));
}

std::optional<Resolved> ResolveScalar(const ScalarView& s, std::string* error) {
  if (IndicatedString(s)) {
    Resolved r;
    r.tag = "!!str";
    return r;
  }
  return Resolve(s.tag, s.value, error);
}

TextKind QuickText(const ScalarView& s) {
  if (IndicatedString(s)) return TextKind::Text;
  if (s.style & StyleTagged) return TextKind::Unknown;
  if (TagIs(s.tag, "null")) return TextKind::Null;
  if (TagIs(s.tag, "int") || TagIs(s.tag, "bool") || TagIs(s.tag, "float") || TagIs(s.tag, "timestamp") ||
      TagIs(s.tag, "merge")) {
    return TextKind::Text;
  }
  return TextKind::Unknown;
}

Fill FillBool(const Resolved& r, std::string_view text, bool& out) {
  using T = Resolved::Type;
  if (r.type == T::Null) return Fill::None;
  if (r.type == T::Bool) {
    out = r.boolean;
    return Fill::Value;
  }
  // The YAML 1.1 words stay readable for boolean fields.
  if (r.type == T::Str || r.type == T::Other) {
    if (IsOldBoolTrue(text)) {
      out = true;
      return Fill::Value;
    }
    if (IsOldBoolFalse(text)) {
      out = false;
      return Fill::Value;
    }
  }
  return Fill::WrongType;
}

Fill FillInt(const Resolved& r, int64_t& out) {
  using T = Resolved::Type;
  if (r.type == T::Null) return Fill::None;
  if (r.type == T::Int) {
    out = r.integer;
    return Fill::Value;
  }
  // A float counts only when it is a whole number in range; 1.5 is not cut
  // down to 1.
  const bool whole = r.type == T::Float && std::isfinite(r.floating) && std::trunc(r.floating) == r.floating;
  // The upper bound is exclusive because 2^63 is exactly representable as a double but not as
  // int64_t, while -2^63 fits both and is accepted.
  if (whole && r.floating >= -9223372036854775808.0 && r.floating < 9223372036854775808.0) {
    out = static_cast<int64_t>(r.floating);
    return Fill::Value;
  }
  // Every Uint result, and every whole float outside the bound, gives OutOfRange; 1.5 falls
  // through to WrongType.
  if (r.type == T::Uint || whole) return Fill::OutOfRange;
  return Fill::WrongType;
}

void FillValue(const Resolved& r, std::string_view text, json::Value& out) {
  using T = Resolved::Type;
  switch (r.type) {
    case T::Null:
      out = nullptr;
      return;
    case T::Bool:
      out = r.boolean;
      return;
    case T::Int:
      out = r.integer;
      return;
    case T::Uint:
      out = r.unsignedInteger;
      return;
    case T::Float:
      out = r.floating;
      return;
    default:
      out = std::string(text);
      return;
  }
}

}  // namespace modpact::support::yaml::detail
