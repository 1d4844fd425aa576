// What the Go modules adapter reads from a Git URL and from "go.mod": module
// paths and Go's rules for them, the lines of a directive, and the text
// edits that set or drop one module's line while every other byte stays.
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

// Go's rules for a module path, as the go tool applies them before it
// writes or queries one: "malformed module path PATH: REASON" with the path
// quoted and the go tool's reason ("invalid char ':'", "missing dot in
// first path element", ...).
support::Status checkModulePath(std::string_view path);
// Go's rules for the path that go.mod requires and replaces, looser than
// those of a module path that is downloaded (a replace directive gives it
// its source): "malformed import path PATH: REASON".
support::Status checkImportPath(std::string_view path);

// The host under which a module path carries its major version at the end
// of its last element, after a dot (".v3", ".v1-unstable"), rather than as
// a "/vN" element of its own, and must carry one.
inline constexpr std::string_view kDotMajorHost = "gopkg.in/";

// The version that a require of the path names when a replace directive
// says where the module comes from: the first version of the major that
// the path's suffix asks for ("/v2" gives v2.0.0, ".v3" v3.0.0, ".v1"
// v1.0.0), v0.0.0 for a path without one.
std::string placeholderVersion(std::string_view path);
// Whether the version's major ("v2" of v2.0.0) is the one that the path
// allows: its suffix's, or v0 and v1 for a path without a valid suffix.
bool versionFitsPath(std::string_view version, std::string_view path);

// The first line of the directive ("require", "replace") for the module
// path, single-line or inside a parenthesised block, untrimmed; empty when
// there is none.
std::string findLine(std::string_view text, std::string_view directive, std::string_view module);

// The version that a require or replace line names: its last field, before
// any comment.
std::string lineVersion(std::string_view line);
// The module path or folder that a replace line points at: the first field
// after "=>"; empty when there is none.
std::string replaceTarget(std::string_view line);

// The line of the directive for the module set to the module followed by
// `rest` ("v1.2.0", "=> ./deps/lib"): the first such line rewritten in
// place with its indentation and comment kept; otherwise a line added at the
// end of the first block of the directive, or else a single-line directive
// after a blank line at the end of the text.
std::string setLine(std::string_view text, std::string_view directive, std::string_view module,
                    std::string_view rest);
// Every line of the directive for the module taken out: a block left empty
// goes with it, and a single-line directive with the blank line before it
// when nothing but a blank line or the end follows, so that setLine and
// dropLine undo each other byte for byte.
std::string dropLine(std::string_view text, std::string_view directive, std::string_view module);

// Whether two answers of "go mod edit -json" describe the same go.mod: the
// same module, go version, requirements, exclusions, replacements and
// retractions, in whatever order the file lists them.
bool sameModFile(std::string_view jsonA, std::string_view jsonB);

}  // namespace modpact::adapters::golang::detail
