// The dependency cache ".modpact/cache": one folder per dependency id with
// the dependency's fetched manifest and a note of how it was fetched.
#pragma once

#include <string_view>

#include "internal/support/error.h"

namespace modpact::cache {

// Save writes base/.modpact/cache/<id>/pactmodule.yml (the bytes exactly
// as fetched) and meta.yml ("commit: C\nmethod: M\n"), creating the folders
// with mode 0755 and the files in place with mode 0644 (an existing file
// keeps its mode). Base is a staging folder that is swapped in whole later,
// so nothing here goes through a temporary file. An id that is not one plain
// folder name is refused. Other errors are the platform's, in the form
// "open X: no such file or directory".
support::Status Save(std::string_view base, std::string_view id, std::string_view bytes, std::string_view commit,
                     std::string_view method);

}  // namespace modpact::cache
