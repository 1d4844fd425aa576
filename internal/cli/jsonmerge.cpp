// The JSON member merger: finds a member by scanning the document's bytes
// and splices the new value in, leaving every other byte where it was.
#include "internal/cli/jsonmerge.h"

#include <string>
#include <vector>

#include "internal/adapter/textedit.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/text/text.h"

namespace modpact::cli::detail {

using support::Errorf;
using support::Fail;
namespace json = support::json;

namespace {

// Only the four white-space characters JSON allows between tokens count.
bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view doc, size_t pos, size_t end) {
  while (pos < end && isJSONSpace(doc[pos])) ++pos;
  return pos;
}

// Joins the keys from index from onward with dots: keys {"a","b","modpact"} from 0 give
// "a.b.modpact".
std::string joined(const std::vector<std::string>& keys, size_t from) {
  std::string out;
  for (size_t i = from; i < keys.size(); ++i) {
    if (i > from) out += '.';
    out += keys[i];
  }
  return out;
}

// Two decoded JSON values are the same when their members match in any
// order, their lists in order and their numbers as doubles. The walk goes
// only as deep as both sides are containers of one kind.
bool sameJSON(const json::Value& a, const json::Value& b) {
  // Two numbers compare as doubles, so 1 and 1.0 match. Any other pair of kinds falls through to
  // plain equality at the end.
  if (json::IsNumber(a) && json::IsNumber(b)) return a.get<double>() == b.get<double>();
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !sameJSON(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameJSON(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

// The index returned is the one just past the closing quote, which is how callers cut the string
// out.
support::Result<size_t> scanJSONString(std::string_view doc, size_t pos, size_t end) {
  if (auto after = adapter::JSONStringEnd(doc, pos, end)) return *after;
  return Fail("unterminated JSON string");
}

support::Result<size_t> scanJSONValue(std::string_view doc, size_t pos, size_t end) {
  pos = skipSpace(doc, pos, end);
  if (pos >= end) return Fail("missing JSON value");
  const char c = doc[pos];
  if (c == '"') return scanJSONString(doc, pos, end);
  if (c == '{' || c == '[') {
    // MatchingBracket gives the index of the closing bracket, so one past it is the end of the
    // value.
    if (auto close = adapter::MatchingBracket(doc, pos, end)) return *close + 1;
    // A string left open is what ended the scan when one is.
    for (size_t i = pos; i < end; ++i) {
      if (doc[i] != '"') continue;
      auto after = scanJSONString(doc, i, end);
      if (!after) return after;
      i = *after - 1;
    }
    return Fail("unterminated JSON value");
  }
  // Anything else is a literal or number running up to the next ",", "]" or "}", with trailing
  // white space cut. In "true ," the value ends right after "true". The scalar itself is not
  // checked here.
  size_t i = pos;
  while (i < end && doc[i] != ',' && doc[i] != ']' && doc[i] != '}') ++i;
  while (i > pos && isJSONSpace(doc[i - 1])) --i;
  return i;
}

support::Result<JSONProperty> findJSONProperty(std::string_view doc, size_t open, size_t close,
                                               std::string_view name) {
  // first stays not found while the name is absent. The scan goes on after a match to see whether
  // the name occurs again.
  JSONProperty first;
  for (size_t pos = open + 1;;) {
    while (pos < close && (isJSONSpace(doc[pos]) || doc[pos] == ',')) ++pos;
    if (pos >= close) return first;
    if (doc[pos] != '"') return Fail("invalid JSON object");
    auto nameEnd = scanJSONString(doc, pos, close);
    if (!nameEnd) return Fail(nameEnd.error());
    // The name is decoded through the JSON parser, so an escaped name matches its plain text.
    auto decoded = json::Parse(doc.substr(pos, *nameEnd - pos));
    if (!decoded || !decoded->is_string()) return Fail("invalid JSON object");
    pos = skipSpace(doc, *nameEnd, close);
    if (pos >= close || doc[pos] != ':') return Fail("invalid JSON object");
    const size_t valueStart = skipSpace(doc, pos + 1, close);
    auto valueEnd = scanJSONValue(doc, valueStart, close);
    if (!valueEnd) return Fail(valueEnd.error());
    if (decoded->get<std::string>() == name) {
      // Readers take the last member of a name, the edit would change the
      // first: a name given twice cannot be edited safely.
      if (first.found) return Fail(Errorf("duplicate member {}", support::text::Quote(name)));
      // start is the first byte of the value and end is one past its last, so the caller can
      // replace exactly those bytes.
      first = {valueStart, *valueEnd, true};
    }
    pos = *valueEnd;
  }
}

support::Result<std::string> insertJSONProperty(std::string_view doc, size_t open, size_t close, std::string_view name,
                                                const json::Value& value, int depth) {
  size_t last = close;
  while (last > open + 1 && isJSONSpace(doc[last - 1])) --last;
  // last walks back over the white space before "}", so an object holding only white space counts
  // as empty.
  const bool empty = last == open + 1;
  const std::string member = json::Marshal(json::Value(std::string(name)));
  std::string out;
  // A non-empty object with no line break between its braces gets the member on the same line,
  // just before "}": {"a":1} becomes {"a":1,"modpact":<value>}.
  if (!empty && doc.substr(open, close - open).find('\n') == std::string_view::npos) {
    out.append(doc.substr(0, close));
    out += "," + member + ":" + json::Marshal(value);
    out.append(doc.substr(close));
    return out;
  }
  // Otherwise the member gets its own line, indented two spaces per level below the object, and
  // "}" is indented to depth. At depth 0, "{}" becomes "{", then a line with "  " before the
  // member, then "}".
  out.append(doc.substr(0, last));
  if (!empty) out += ',';
  out += '\n';
  for (int i = 0; i <= depth; ++i) out += "  ";
  out += member + ": " + json::Marshal(value) + "\n";
  for (int i = 0; i < depth; ++i) out += "  ";
  out.append(doc.substr(close));
  return out;
}

// keys is the path still to walk from this object. depth is the object's nesting level, used only
// to indent an inserted member.
support::Result<std::string> upsertJSON(std::string_view doc, size_t start, size_t end,
                                        const std::vector<std::string>& keys, int depth, const json::Value& value) {
  const size_t open = skipSpace(doc, start, end);
  if (open >= end || doc[open] != '{') return Fail(Errorf("{} must be an object", joined(keys, 0)));
  auto objectEnd = scanJSONValue(doc, open, end);
  if (!objectEnd) return Fail(objectEnd.error());
  // close is the index of this object's "}", since scanJSONValue returns the position one past it.
  const size_t close = *objectEnd - 1;
  auto member = findJSONProperty(doc, open, close, keys.front());
  if (!member) return Fail(member.error());
  // When a member exists and keys remain, the walk descends into it: its value range becomes the
  // object of the next step, one level deeper.
  if (member->found && keys.size() > 1) {
    return upsertJSON(doc, member->start, member->end, std::vector<std::string>(keys.begin() + 1, keys.end()),
                      depth + 1, value);
  }
  // When the last key is present, only the bytes of its old value are replaced, keeping the
  // spacing and every other member as they were.
  if (member->found) {
    std::string out(doc.substr(0, member->start));
    out += json::Marshal(value);
    out.append(doc.substr(member->end));
    return out;
  }
  // A missing key carries the rest of the path inside it. With keys {"a","b","modpact"} and no
  // "a", the member "a" is inserted with value {"b":{"modpact":value}}. With a single key the loop
  // does not run.
  json::Value wrapped = value;
  for (size_t i = keys.size() - 1; i >= 1; --i) wrapped = json::Value::object({{keys[i], std::move(wrapped)}});
  return insertJSONProperty(doc, open, close, keys.front(), wrapped, depth);
}

support::Result<std::string> mergeJSONConfig(std::string_view file, const std::vector<std::string>& tablePath,
                                             const json::Value& value) {
  // A missing file reads as an empty object.
  auto bytes = support::ReadFileLimited(file, manifest::MaxFileBytes);
  if (!bytes && bytes.error().Is(support::ErrorKind::NotExist)) bytes = std::string("{}\n");
  if (!bytes) return Fail(bytes.error());
  const std::string& doc = *bytes;
  // A byte-order mark stays where it is; the document follows it.
  const size_t start = std::string_view(doc).starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto parsed = json::Parse(std::string_view(doc).substr(start));
  if (!parsed) return Fail(support::Error::Wrap("invalid JSON", parsed.error()));
  if (!parsed->is_object() && !parsed->is_null()) {
    // An array, for example, gives "the document is an array, not an object".
    return Fail(Errorf("invalid JSON: the document is {} {}, not an object",
                       parsed->is_array() ? "an" : "a", json::IsNumber(*parsed) ? "number" : parsed->type_name()));
  }

  // The entry always sits under a "modpact" key at the end of the table path.
  std::vector<std::string> keys = tablePath;
  keys.emplace_back("modpact");
  // The edit runs first also for a current entry: it refuses a key path
  // whose names occur twice.
  auto edited = upsertJSON(doc, start, doc.size(), keys, 0, value);
  if (!edited) return Fail(edited.error());

  // The walk follows the same keys through the parsed document to find the current entry. A step
  // that is not an object, or that lacks the key, means there is no entry, and the edited text is
  // returned.
  const json::Value* at = &*parsed;
  for (const std::string& key : keys) {
    if (!at->is_object()) return edited;
    auto it = at->find(key);
    if (it == at->end()) return edited;
    at = &*it;
  }
  // An entry equal to the new value returns the document as read, so an unchanged config gives
  // back identical bytes.
  if (sameJSON(*at, value)) return doc;
  return edited;
}

}  // namespace modpact::cli::detail
