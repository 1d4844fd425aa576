// The tool requirements of the doctor report.
#pragma once

#include <string>
#include <vector>

#include "internal/adapter/adapter.h"
#include "internal/support/error.h"

namespace modpact::cli {

// doctorRequirements gives one requirement per command, sorted by command in
// byte order: the tool of every adapter whose files Detect finds in the root
// (in registry order, a later one of the same command replacing an earlier
// one), then the tool of every known key in the wire lists of a manifest that
// loads, with the variant detected for that key or none. git is not among
// them. The first error of a Detect ends it.
support::Result<std::vector<adapter::ToolRequirement>> doctorRequirements(const std::string& root);

}  // namespace modpact::cli
