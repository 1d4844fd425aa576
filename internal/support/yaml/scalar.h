// What a scalar gives the two decoders of this package (the tree's and the
// events'): whether it is a string whatever it says, what it resolves to,
// and how a resolved scalar fills a text, boolean, integer or generic value.
// One set of rules, so that both decoders read every scalar alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/json/value.h"
#include "internal/support/yaml/resolve.h"

namespace modpact::support::yaml::detail {

// A scalar as the decoders see it: the tag the reader gave it (short form,
// see ScalarTag in reader.h), its style bits (node.h) and its text.
struct ScalarView {
  std::string_view tag;
  unsigned style = 0;
  std::string_view value;
};

// Tagged !!str, or quoted or a block scalar without a tag of its own.
bool IndicatedString(const ScalarView& s);

// What a scalar decodes to: an indicated string is text whatever it says.
// Fails as Resolve does when an explicit tag refuses the text.
std::optional<Resolved> ResolveScalar(const ScalarView& s, std::string* error);

// How a scalar reads as a text without resolving it again: the reader tags
// every plain scalar with what it reads as, so only an explicit tag needs
// the full path (Unknown).
enum class TextKind { Text, Null, Unknown };
TextKind QuickText(const ScalarView& s);

// How a resolved scalar fills a field: with a value, with none (a null,
// which leaves the field as it was), or not at all (the wrong type, or an
// integer out of the field's range).
enum class Fill { Value, None, WrongType, OutOfRange };
// A boolean also from the YAML 1.1 words (yes, no, on, off, y, n in their
// cases) of a string; text is the scalar's.
Fill FillBool(const Resolved& r, std::string_view text, bool& out);
// A 64-bit integer, also from a float with an integral value in range.
Fill FillInt(const Resolved& r, int64_t& out);
// Any scalar but !!binary (which the caller decodes) as a generic value:
// null, bool, integer, float, else its text.
void FillValue(const Resolved& r, std::string_view text, json::Value& out);

}  // namespace modpact::support::yaml::detail
