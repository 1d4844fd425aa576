// How add reads its words, visible to the package's own code and tests only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/support/error.h"

namespace modpact::cli::detail {

// What the words of add ask for.
struct AddOptions {
  std::string URL;            // the Git URL, without a "#" ref suffix
  std::string Ref;            // the ref of the suffix; empty: none given
  std::string Path = ".";     // the dependency's folder in its repository
  std::string ID;             // the module id expected; empty: any
  std::string Track = "locked";
  std::string Vendor;         // "", "submodule" or "copy"
  std::string VendorPath;
  std::optional<std::vector<std::string>> Wire;  // absent unless an option set it
  bool NoRefresh = false;
  bool InsecureSkipSigners = false;
};
// parseAdd reads add's words, compared exactly; a value option takes the
// next word whatever it is. A "#" after the scheme's "://" (or from the
// third character of a URL without one) separates a ref from the URL.
support::Result<AddOptions> parseAdd(const std::vector<std::string>& words);

}  // namespace modpact::cli::detail
