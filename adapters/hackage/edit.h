// The text edits behind the Hackage adapter: marked blocks in "stack.yaml"
// (variant "stack") and "cabal.project" (variant "cabal").
#pragma once

#include <string>
#include <string_view>

#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"

namespace modpact::adapters::hackage::detail {

// What a variant edits: its file and the comment introducer of its markers.
struct Format {
  std::string_view Variant;  // "stack" or "cabal"
  std::string_view File;     // "stack.yaml" or "cabal.project"
  std::string_view Comment;  // "#" or "--"
  std::string_view URLKey;   // "git" or "location"
};
const Format& formatOf(std::string_view variant);

// A YAML value: bare when YAML reads it back bare as the same text,
// otherwise double-quoted with backslash escapes.
std::string yamlValue(std::string_view s);

// cabal reads a list of values split at blanks where the block has one
// value: a NotWirableError for a value that holds a blank or tab.
support::Status checkCabalValues(const manifest::Dependency& dep, const manifest::Export& exp,
                                 const manifest::LockedDependency& locked);

// The block body (lines joined by line feeds, no final line feed); stack
// values are written by yamlValue.
std::string cabalBlock(const manifest::Dependency& dep, const manifest::Export& exp,
                       const manifest::LockedDependency& locked);
std::string stackBlock(const manifest::Dependency& dep, const manifest::Export& exp,
                       const manifest::LockedDependency& locked);

// Wire's edit: the marked block for the name replaced, or added (at the end
// of the extra-deps list, under a created key, or at the end of
// "cabal.project"). A stack.yaml whose extra-deps is not a block list is
// refused, since a second extra-deps key would make it invalid.
support::Result<adapter::Edited> upsert(const Format& f, std::string_view text, std::string_view name,
                                         std::string_view body);

// Unwire's edit: the first marked block for the name taken out, with the
// empty line before it ("cabal.project") or the extra-deps key it created
// ("stack.yaml"; kept as a plain key while other items still follow).
adapter::Edited remove(const Format& f, std::string_view text, std::string_view name);

// The first marked block for the name, untrimmed; empty when there is none.
std::string foundBlock(const Format& f, std::string_view text, std::string_view name);

// The value of "key:" in a block (blanks, tabs and dashes may precede the
// key), trimmed; empty when absent.
std::string field(std::string_view block, std::string_view key);

}  // namespace modpact::adapters::hackage::detail
