// The JSON member merger of setup: it sets one member of a JSON file that
// users and harnesses own by rewriting the bytes of that member alone, so
// the rest of the document keeps its formatting, member order and
// byte-order mark. Declared for the package's own tests.
//
// Contract: the document must parse as JSON and be an object, each member on
// the way to the one set must be an object, and no name on the path may
// occur twice in its object (readers take the last, the edit would change the
// first); anything else is an error and no text. A member that already holds
// the value, compared as decoded JSON, leaves the bytes unchanged. A missing
// member is added after the last one of its object: on the same line in a
// one-line object that has members, else on a line of its own, indented two
// spaces a level. Positions are byte offsets into the document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"
#include "internal/support/json/value.h"

namespace modpact::cli::detail {

// The file with the member "modpact" set to value under the key path of the
// server table; the existing bytes when the entry already holds the value.
// A missing file reads as an empty object.
support::Result<std::string> mergeJSONConfig(std::string_view path, const std::vector<std::string>& tablePath,
                                             const support::json::Value& value);

// The document with the member at the key path, inside the object that
// starts at or after start (white space skipped) and ends before end, set to
// value; depth is the nesting of that object, for the indentation of a new
// member.
support::Result<std::string> upsertJSON(std::string_view doc, size_t start, size_t end,
                                        const std::vector<std::string>& keys, int depth,
                                        const support::json::Value& value);
struct JSONProperty {
  size_t start = 0;  // the member's value
  size_t end = 0;
  bool found = false;
};
// The value of the member name of the object between the brackets at open
// and close, or found false; a name given twice is an error.
support::Result<JSONProperty> findJSONProperty(std::string_view doc, size_t open, size_t close, std::string_view name);
// The position just past the value that starts at pos (white space
// skipped), or past the string that starts at pos; neither looks past end.
support::Result<size_t> scanJSONValue(std::string_view doc, size_t pos, size_t end);
support::Result<size_t> scanJSONString(std::string_view doc, size_t pos, size_t end);
// The document with the member name: value added as the last member of the
// object between open and close, which lies at the given depth.
support::Result<std::string> insertJSONProperty(std::string_view doc, size_t open, size_t close, std::string_view name,
                                                const support::json::Value& value, int depth);

}  // namespace modpact::cli::detail
