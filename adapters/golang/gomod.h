// What the Go modules adapter reads from a Git URL and from "go.mod".
#pragma once

#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::adapters::golang::detail {

// The module path of the source: host and path of the Git URL (an scp-like
// "git@host:path" as well), without ".git", with the export's subfolder.
// Errors: "unsupported git URL URL", "cannot derive Go module source from
// URL", with the URL quoted as `text::Quote` does.
support::Result<std::string> sourceModule(std::string_view git, std::string_view path);

// The first line of the directive ("require", "replace") for the module
// path, single-line or inside a parenthesised block, untrimmed; empty when
// there is none.
std::string findLine(std::string_view text, std::string_view directive, std::string_view module);

// The version that a require or replace line names: its last field, before
// any comment.
std::string lineVersion(std::string_view line);

}  // namespace modpact::adapters::golang::detail
