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
#include "internal/support/json/value.h"

namespace modpact::support::json {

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
// FormatFloat is a double as Encode writes it: the shortest digits that read
// back as the same number, without an exponent from 1e-6 up to 1e21 and
// with one outside that range ("1e+21", "1e-7"); "null" for NaN and the
// infinities.
std::string FormatFloat(double f);
// Marshal is the compact form: no indentation, no final newline.
std::string Marshal(const Value& v);
// SortKeys gives a copy whose objects, at every depth, list their members
// in byte order of their keys (the order maps are written in).
Value SortKeys(const Value& v);
// Map builds an object from its members listed in byte order of their keys,
// leaving the values untouched, so a map of records keeps each record's field
// order. A key given twice keeps its last value, as assigning into a map does.
Value Map(std::vector<std::pair<std::string, Value>> members);

struct ParseOptions {
  // Keep every number as its literal text (see NumberLiteral) instead of
  // converting it to an integer or a double; a number beyond the range of
  // a double (1e400) is then read as any other.
  bool numberLiterals = false;
};

// Parse reads JSON text; errors are returned, never thrown. Nesting deeper
// than 10000 levels is refused. A member that occurs
// twice keeps its last value (at the place of its first occurrence).
Result<Value> Parse(std::string_view text, const ParseOptions& opts = {});

// ParseFirst reads the first JSON value of a text that may hold more, as a
// stream decoder reads its first value: `more` tells whether anything but
// white space follows it (another value, or bytes that are not JSON).
struct FirstValue {
  Value value;
  bool more = false;
};
Result<FirstValue> ParseFirst(std::string_view text, const ParseOptions& opts = {});

// Numbers held as their literal text, so that 1.50 stays 1.50 and an integer
// of 25 digits keeps every digit: such a number is a value of its own kind
// (a binary value of a reserved subtype, which JSON text never yields
// otherwise) that Encode writes back exactly as the text and that compares
// equal only to the same text.
Value NumberLiteral(std::string_view text);  // text must be a JSON number
bool IsNumberLiteral(const Value& v);
// The literal text of a number literal; empty for any other value.
std::string_view LiteralText(const Value& v);
// True for a number of either kind: literal, integer or floating-point.
bool IsNumber(const Value& v);
// FloatNumbers gives a copy in which every number, literal or not, is a
// 64-bit floating-point value, so that Encode writes it in its shortest form
// (1.50 as 1.5, 1e3 as 1000, an integer beyond 2^53 loses digits). A literal
// beyond the range of a double fails with "number N is out of range".
Result<Value> FloatNumbers(const Value& v);

}  // namespace modpact::support::json
