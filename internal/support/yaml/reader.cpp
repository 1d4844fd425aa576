#include "internal/support/yaml/reader.h"

#include <string>

#include "internal/support/yaml/resolve.h"

namespace modpact::support::yaml::detail {

std::string_view WithoutByteOrderMark(std::string_view text, bool* had) {
  *had = text.starts_with(kByteOrderMark);
  if (*had) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool InitParser(yaml_parser_t& parser, std::string_view text) {
  if (!yaml_parser_initialize(&parser)) return false;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Only UTF-8 is read, so the byte offsets of the marks can be recovered.
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
  return true;
}

Error ParserError(const yaml_parser_t& parser) {
  // The line is the context mark's when there is one, else the
  // problem mark's; scanner errors count lines from 1, the others do not.
  int line = 0;
  bool scanner = parser.error == YAML_SCANNER_ERROR;
  if (parser.context_mark.line != 0) {
    line = static_cast<int>(parser.context_mark.line) + (scanner ? 1 : 0);
  } else if (parser.problem_mark.line != 0) {
    line = static_cast<int>(parser.problem_mark.line) + (scanner ? 1 : 0);
  }
  std::string msg = "yaml: ";
  if (line != 0) msg += "line " + std::to_string(line) + ": ";
  msg += parser.problem ? parser.problem : "unknown problem parsing YAML content";
  return Error(std::move(msg));
}

unsigned QuotedStyle(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return StyleSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return StyleDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return StyleLiteral;
    case YAML_FOLDED_SCALAR_STYLE: return StyleFolded;
    default: return 0;
  }
}

Tag ScalarTag(std::string_view explicitTag, bool quoted, std::string_view value) {
  if (!explicitTag.empty() && explicitTag != "!") return Tag(ShortTag(explicitTag));
  return Tag(ScalarTagView(quoted, value));
}

std::string_view ScalarTagView(bool quoted, std::string_view value) {
  if (quoted) return "!!str";
  if (value == "<<") return "!!merge";
  return PlainTagView(value);
}

Status CheckAfterDocument(yaml_parser_t& parser) {
  yaml_event_t ev;
  if (yaml_parser_parse(&parser, &ev)) {
    // The parser gives nothing but the end of the stream or the start of
    // an explicit document here.
    yaml_event_delete(&ev);
    return {};
  }
  // The mark of the token that could not start a document: the first
  // content that was not read.
  const int line = static_cast<int>(parser.problem_mark.line) + 1;
  return Fail("yaml: line " + std::to_string(line) +
              ": content after the end of the document (check the indentation of this line; a further "
              "document starts with \"---\")");
}

}  // namespace modpact::support::yaml::detail
