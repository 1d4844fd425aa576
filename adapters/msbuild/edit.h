// The edits of the consumer MSBuild project behind the MSBuild adapter: the
// one Import element of the owned targets file, added before the project's
// closing tag and taken out again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::adapters::msbuild::detail {

inline constexpr std::string_view kImport = R"(<Import Project="deps/modpact.targets" Label="modpact" />)";

// Whether a line of the project, trimmed of white space ("\r\n" read as
// "\n"), is the Import element.
bool hasImport(std::string_view text);

// Where the project's own closing tag stands: the last "</Project>" that
// is not inside a comment or a CDATA section.
std::optional<size_t> closingProject(std::string_view text);

// The Import element on a line of its own before the closing tag, with the
// file's line ending. A closing tag with only blanks before it on its line
// keeps that line whole, so that taking the element out again gives back
// the file as it was. A project that holds it already is left as it is.
support::Result<std::string> ensureImport(std::string_view text);

// Every line that is the Import element, trimmed, taken out with its line feed.
std::string removeImport(std::string_view text);

}  // namespace modpact::adapters::msbuild::detail
