// The JSON encoder of machine output over nlohmann::ordered_json: the
// members of an ordered_json object come out in the order they were added
// (records build them in declared field order); Map() builds an object whose
// keys come out sorted, as maps are written, and SortKeys() sorts a whole tree.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/support/error.h"

namespace modpact::support::json {

using Value = nlohmann::ordered_json;

struct EncodeOptions {
  int indent = 2;           // spaces per level; negative for compact output
  bool finalNewline = true; // machine output ends with one line feed
  bool escapeHTML = true;   // "<", ">" and "&" as \u003c, \u003e, \u0026
};

// Encode writes the value as machine output: U+2028 and U+2029
// escaped, invalid UTF-8 replaced by U+FFFD, integers as integers and floats
// in their shortest form ("1e+21", "0.000001", "1e-7"). NaN and infinities,
// which JSON cannot express, are written as null.
std::string Encode(const Value& v, const EncodeOptions& opts = {});
// Marshal is the compact form: no indentation, no final newline.
std::string Marshal(const Value& v);
// SortKeys gives a copy whose objects, at every depth, list their members
// in byte order of their keys (the order maps are written in).
Value SortKeys(const Value& v);
// Map builds an object from its members listed in byte order of their keys,
// leaving the values untouched, so a map of records keeps each record's field
// order. A key given twice keeps its last value, as assigning into a map does.
Value Map(std::vector<std::pair<std::string, Value>> members);
// Parse reads JSON text; errors are returned, never thrown. Nesting deeper
// than 10000 levels is refused.
Result<Value> Parse(std::string_view text);

}  // namespace modpact::support::json
