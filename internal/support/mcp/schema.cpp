// Tool input schemas and the check of a call's arguments against them.
#include <fmt/format.h>

#include "internal/support/json/json.h"
#include "internal/support/mcp/schema.h"
#include "internal/support/text/text.h"

namespace modpact::support::mcp {

namespace {

// The schema "type" keyword of a field; a string list is an "array", whose string items
// InputSchema adds apart.
std::string_view typeName(FieldType t) {
  switch (t) {
    case FieldType::String:
      return "string";
    case FieldType::Boolean:
      return "boolean";
    case FieldType::StringList:
      return "array";
  }
  return "";
}

// The JSON type of a value as a schema names it.
std::string_view jsonType(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  // A number kept as its literal text counts as an integer when it has no '.', 'e' or 'E': "42" is
  // an integer, "4.0" and "1e3" are numbers.
  if (json::IsNumber(v)) {
    if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
    if (json::IsNumberLiteral(v)) {
      std::string_view t = json::LiteralText(v);
      if (t.find_first_of(".eE") == std::string_view::npos) return "integer";
    }
    return "number";
  }
  return "unknown";
}

// Names the place, the value as JSON, its JSON type and the wanted type, in the form of the
// messages of the other checks.
Error typeError(std::string_view where, const json::Value& v, std::string_view want) {
  return Errorf("validating \"arguments\": validating {}: type: {} has type {}, want {}", where,
                json::Marshal(v), text::Quote(jsonType(v)), text::Quote(want));
}

}  // namespace

// A repeated field name keeps the last field's property, and "required" is left out when no field
// is required.
json::Value InputSchema(const std::vector<FieldSchema>& fields) {
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const FieldSchema& f : fields) {
    json::Value p = json::Value::object();
    p["type"] = typeName(f.type);
    if (f.type == FieldType::StringList) p["items"] = json::Value{{"type", "string"}};
    p["description"] = f.description;
    properties[f.name] = std::move(p);
    if (f.required) required.push_back(f.name);
  }
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  // ValidateArguments refuses any key outside the fields, as this declares.
  schema["additionalProperties"] = false;
  return schema;
}

// Checks in a fixed order and returns on the first failure: the root must be an object, then
// required fields in field order, then each argument key in turn.
Status ValidateArguments(const std::vector<FieldSchema>& fields, const json::Value& arguments) {
  if (!arguments.is_object()) return Fail(typeError("root", arguments, "object"));
  for (const FieldSchema& f : fields) {
    // Only presence is checked here; a required key holding null fails the type check below.
    if (f.required && !arguments.contains(f.name)) {
      return Fail(Errorf("validating \"arguments\": validating root: required: missing properties: [{}]",
                         text::Quote(f.name)));
    }
  }
  for (const auto& [key, value] : arguments.items()) {
    const FieldSchema* field = nullptr;
    for (const FieldSchema& f : fields) {
      // No break, so the last field with the name wins, as in InputSchema.
      if (f.name == key) field = &f;
    }
    if (field == nullptr) {
      return Fail(Errorf(
          "validating \"arguments\": validating root: additionalProperties: unexpected additional property {}",
          text::Quote(key)));
    }
    const std::string where = fmt::format("/properties/{}", key);
    switch (field->type) {
      case FieldType::String:
        if (!value.is_string()) return Fail(typeError(where, value, "string"));
        break;
      case FieldType::Boolean:
        if (!value.is_boolean()) return Fail(typeError(where, value, "boolean"));
        break;
      case FieldType::StringList:
        if (!value.is_array()) return Fail(typeError(where, value, "array"));
        for (size_t i = 0; i < value.size(); ++i) {
          // The path names the element: ["a", 1] under key k fails at /properties/k/items/1.
          if (!value[i].is_string()) return Fail(typeError(fmt::format("{}/items/{}", where, i), value[i], "string"));
        }
        break;
    }
  }
  return {};
}

}  // namespace modpact::support::mcp
