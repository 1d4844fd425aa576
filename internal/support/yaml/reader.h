// What the tree reader and the event-only reader of this package share:
// the input they hand to libyaml, how they tag a scalar, how they word
// libyaml's errors and what may follow the first document.
#pragma once

#include <yaml.h>

#include <string_view>

#include "internal/support/error.h"
#include "internal/support/yaml/node.h"

namespace modpact::support::yaml::detail {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text without a byte order mark at its start (libyaml is told that
// the input is UTF-8, so it would read the mark as content); *had tells
// whether there was one.
std::string_view WithoutByteOrderMark(std::string_view text, bool* had);

// A parser over text (read as UTF-8), ready for yaml_parser_parse.
bool InitParser(yaml_parser_t& parser, std::string_view text);

// "yaml: line N: <problem>" for a parser that has failed.
Error ParserError(const yaml_parser_t& parser);

// The style bits (node.h) of a scalar event's style: quoted, literal or
// folded; 0 for a plain scalar.
unsigned QuotedStyle(yaml_scalar_style_t style);

// The tag a scalar event gets: its explicit tag in short form, "!!str" for
// a quoted or block scalar, "!!merge" for a plain "<<", and otherwise what
// the plain text reads as. explicitTag is empty when none was written.
Tag ScalarTag(std::string_view explicitTag, bool quoted, std::string_view value);
// The same for a scalar written without a tag.
std::string_view ScalarTagView(bool quoted, std::string_view value);

// Reads on after the end event of the first document. Later documents are
// not read, but they must be started with "---": any other content there
// (a line indented less than the document's first one, more lines after a
// root flow collection, content after "...") would be lost without a word,
// so it fails with "yaml: line N: content after the end of the document
// ..." naming its line.
Status CheckAfterDocument(yaml_parser_t& parser);

}  // namespace modpact::support::yaml::detail
