// The change of one existing, locked dependency: its Git URL, ref, module
// path, track, id or vendoring. set, pin and unpin hand their request to
// one transaction, App::applySet, which update also uses to move a
// dependency to the new home its manifest declares.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/support/error.h"

namespace modpact::cli {

// What to change. A replacement that is absent keeps the old value; a given
// empty text is a change to empty.
struct SetOptions {
  std::string ID;  // the dependency to change; required
  std::optional<std::string> Git;
  std::optional<std::string> Ref;
  std::optional<std::string> Path;
  std::optional<std::string> Track;  // "locked" or "floating"
  std::optional<std::string> NewID;
  std::optional<std::string> Vendor;  // "submodule" or "copy"
  std::optional<std::string> VendorPath;
  bool DryRun = false;      // check everything, change nothing
  bool NoRefresh = false;   // no package-manager refresh after wiring
  bool NoVendor = false;    // drop the vendoring
  bool Force = false;       // vendored content may go although dirty or drifted
  bool InsecureSkipSigners = false;
  // Changed card keys replace the pinned ones; no option of set's sets it,
  // update --follow-moves --accept-keys does.
  bool AcceptKeys = false;
};

// parseSet reads set's words, compared exactly; a value option takes the
// next word whatever it is. Errors are the texts that set prints after
// "set: ".
support::Result<SetOptions> parseSet(const std::vector<std::string>& words);

}  // namespace modpact::cli
