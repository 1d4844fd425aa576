// The steps of `setup`: which assistant harnesses a repository and a home
// folder show, the plan of files to write, and the minimal edit of a text
// file's managed block (the JSON files' edits are in jsonmerge.h). Declared
// for the package's own tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"

namespace modpact::cli::detail {

// One planned file: where it lies (the root joined with its path inside the
// repository), the label of the report and the whole bytes it must hold.
struct SetupFile {
  std::string path;
  std::string purpose;
  std::string body;
};

// The display names of the harnesses detected in the repository and on
// this machine, each in table order. An empty home examines no home markers.
struct Detected {
  std::vector<std::string> repository;
  std::vector<std::string> home;
};
Detected detectHarnesses(std::string_view root, std::string_view home);

// Whether a marker exists under base (a file or a folder, links followed);
// the markers are tried in order and the first hit ends the search.
bool anyMarker(std::string_view base, const std::vector<std::string_view>& markers);

// The display names of the harnesses named (an id or a display name, white
// space trimmed, any case), in the order given, each once; or "unknown
// harness NAME" with the name as given, quoted as `text::Quote` does.
support::Result<std::vector<std::string>> resolveHarnessNames(const std::vector<std::string>& names);

// The plan for the selected display names, sorted by path, or the first
// error met while computing it.
support::Result<std::vector<SetupFile>> setupFiles(std::string_view root, const std::vector<std::string>& selected);

// The path relative to base, or the path unchanged when it has no relative
// form inside base.
std::string displayPath(std::string_view base, std::string_view path);

// The file with the block spliced in between its markers, or appended after
// an empty line; a missing file reads as empty.
support::Result<std::string> managedTextFile(std::string_view path, std::string_view begin, std::string_view end,
                                             std::string_view block);

}  // namespace modpact::cli::detail
