// Placeholder templates of owner-declared contacts: "{name}" with a name of
// lower-case ASCII letters, "{{" and "}}" for literal braces, and every other
// brace copied as ordinary text. The namespace is `tmpl` because `template`
// is a C++ keyword.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"

namespace modpact::tmpl {

// Expand fills every placeholder from values (which are written unescaped).
// A placeholder whose name values lacks fails the whole expansion with
// "unsupported placeholder {name}".
support::Result<std::string> Expand(std::string_view text,
                                    const std::map<std::string, std::string>& values);

// Names lists the placeholders in text, each once, in order of first
// appearance.
std::vector<std::string> Names(std::string_view text);

}  // namespace modpact::tmpl
