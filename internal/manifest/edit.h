// Changing the bytes of a manifest without losing what a person wrote: each
// operation reads the bytes into a YAML node tree (or takes the one that
// reading the manifest just parsed), edits the few nodes it concerns and
// replaces the bytes of those nodes alone. Every other byte stays: comments
// and the spacing before them, blank lines, quoting, flow or block forms,
// line ends. New entries are written in the canonical layout (two-space
// indentation, block form; flow form inside a flow collection) at the
// column of their neighbours. A layout that cannot be changed in place has
// the whole tree written in the canonical layout instead. None of them
// reads or writes a file. The new bytes are read back and compared with the
// tree before they are returned (kinds, tags, anchors, aliases and values),
// and a result that would not parse (an alias whose anchor the edit
// removed) or would read as other data is refused with "edited manifest
// would not read back: <why>".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/error.h"
#include "internal/support/yaml/node.h"

namespace modpact::manifest {

// A whole manifest record as new manifest bytes (no comments; keys in
// record-field order, extension keys last).
support::Result<std::string> Marshal(const Manifest& m);

// The canonical written form of existing bytes; only the layout changes. A
// manifest whose bytes equal Format of themselves is canonical. Canonical
// bytes that differ from the input are read back first: when they would
// not read as the same data (kinds, tags, anchors, aliases and values),
// Format fails with "formatted manifest would not read back: line N: ...".
support::Result<std::string> Format(std::string_view bytes);
// Format of bytes already parsed into doc.
support::Result<std::string> FormatDocument(const support::yaml::Node& doc, std::string_view bytes);

// Brings the "dependencies" sequence in line with the complete list that the
// manifest is to hold: items are matched by id (id-less items pair with the
// id-less entries in order) and edited in place, the others dropped, new
// entries appended. With no "dependencies" key and an empty list the input
// comes back byte for byte. renamed maps the old id of an entry whose id
// changed to its new one: the item of the old id is edited into the entry
// of the new id in its place, keeping its comments, instead of being
// dropped and appended afresh.
support::Result<std::string> UpdateDependencies(std::string_view bytes, const std::vector<Dependency>& deps,
                                                const std::map<std::string, std::string>& renamed = {});
// The same over doc, the parsed tree of bytes (a caller that has already
// parsed them, to decode the manifest, spares a second parse); doc is
// edited in place.
support::Result<std::string> UpdateDependencies(std::string_view bytes, support::yaml::NodePtr doc,
                                                const std::vector<Dependency>& deps,
                                                const std::map<std::string, std::string>& renamed = {});

// Appends an agent as the last item of "agents" (created at the end of the
// root when missing).
support::Result<std::string> AppendAgent(std::string_view bytes, const Agent& agent);

// Drops every agent item whose "name" is exactly name.
support::Result<std::string> RemoveAgent(std::string_view bytes, std::string_view name);

// Appends an export as the last item of "module.exports".
support::Result<std::string> AppendExport(std::string_view bytes, const Export& exp);

// Sets policy intents (in the given order; a later pair for the same intent
// wins), and, when given, the consumers' "may" and "may-not" lists and the
// notes. Keys that nothing asks for stay as they are.
support::Result<std::string> UpdatePolicy(std::string_view bytes,
                                          const std::vector<std::pair<std::string, std::string>>& intents,
                                          const std::optional<std::vector<std::string>>& may,
                                          const std::optional<std::vector<std::string>>& mayNot,
                                          const std::optional<std::string>& notes);

}  // namespace modpact::manifest
