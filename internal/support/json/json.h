// The JSON encoder of machine output over nlohmann::ordered_json: the
// members of an ordered_json object come out in the order they were added
// (records build them in declared field order); Map() builds a value whose
// keys come out sorted, as Go encodes maps.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "internal/support/error.h"

namespace modpact::support::json {

using Value = nlohmann::ordered_json;

struct EncodeOptions {
  int indent = 2;           // spaces per level; negative for compact output
  bool finalNewline = true; // machine output ends with one line feed
  bool escapeHTML = true;   // "<", ">" and "&" as \u003c, \u003e, \u0026
};

// Encode writes the value as Go's encoding/json would: U+2028 and U+2029
// escaped, invalid UTF-8 replaced by U+FFFD, numbers as their literal.
std::string Encode(const Value& v, const EncodeOptions& opts = {});
// Marshal is Go's json.Marshal: compact, no final newline.
std::string Marshal(const Value& v);
// SortKeys gives a copy whose objects, at every depth, list their members
// in byte order of their keys (Go's map encoding).
Value SortKeys(const Value& v);
// Parse reads JSON text; errors are returned, never thrown.
Result<Value> Parse(std::string_view text);

}  // namespace modpact::support::json
