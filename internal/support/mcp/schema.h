// Tool input schemas: the JSON Schema subset of the server's tools, and the
// check of a call's arguments against it.
#pragma once

#include <string>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/json/value.h"

namespace modpact::support::mcp {

// The JSON Schema subset of tool inputs: an object whose properties are
// strings, booleans or arrays of strings.
enum class FieldType { String, Boolean, StringList };
struct FieldSchema {
  std::string name;
  FieldType type;
  bool required = false;
  std::string description;
};
// The input schema of a list of fields: one property per field, the
// required list, no additional properties.
json::Value InputSchema(const std::vector<FieldSchema>& fields);
// Checks arguments against the schema that InputSchema makes of the fields;
// the error names the first problem found.
Status ValidateArguments(const std::vector<FieldSchema>& fields, const json::Value& arguments);

}  // namespace modpact::support::mcp
