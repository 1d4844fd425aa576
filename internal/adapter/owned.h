// The machinery of the adapters that keep a generated file of their own under
// "deps" (CMake, Gradle, Maven, Meson, MSBuild): the block map of the owned
// file, the one line or element of the user's file that brings it into the
// build, Wire, Unwire and Drift over the pair, and the small helpers these
// adapters share (the vendored test, literal-text checks, XML escaping, the
// scratch folder of a trial build).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "internal/adapter/adapter.h"
#include "internal/adapter/textedit.h"
#include "internal/manifest/records.h"
#include "internal/support/error.h"
#include "internal/support/file.h"

namespace modpact::adapter {

// The layout of an owned file: an envelope of a header and, for some
// formats, a footer around one marked block per dependency id, the blocks
// in ascending byte order of their ids. Nothing else belongs in it.
struct OwnedFormat {
  std::string_view File;    // relative to the root, "/"-separated
  std::string_view Header;  // the text the file begins with
  std::string_view Footer;  // the text it ends with; empty when it ends with its last block
  // A block. Its first group names it; when it has a second group, that
  // must name the same id, else the match is no block.
  const RE2& Block;
  // Blocks of one name joined in file order, instead of the later
  // replacing the earlier: for formats whose blocks are single entries.
  bool Gather = false;
};

// The pattern of a marked block whose marker lines are the leader,
// "modpact:begin " or "modpact:end ", the dependency id and the trailer: a
// begin line, any text, and the first later end line with its line feed
// when there is one. The two ids are its groups.
std::string MarkerBlockPattern(std::string_view leader, std::string_view trailer = "");

// An owned file as read: the text of each dependency's block, by id, and
// whether anything besides the envelope and the blocks was found. A file
// without its envelope counts as foreign as a whole; its blocks are kept.
struct OwnedBlocks {
  std::map<std::string, std::string> Blocks;
  bool Foreign = false;
};

OwnedBlocks ParseBlocks(const OwnedFormat& format, std::string_view text);
// The header, the blocks in ascending byte order of their ids, the footer.
// A block read without its final line feed gets one when anything follows.
std::string RenderBlocks(const OwnedFormat& format, const std::map<std::string, std::string>& blocks);

// The owned file's bytes; a missing file reads as empty.
support::Result<std::string> ReadOwned(const std::string& root, const OwnedFormat& format);
// Writes the owned file whole in place (0644), creating its folders (0755).
support::Status WriteOwned(const std::string& root, const OwnedFormat& format, std::string_view data);
// Removes the owned file; a file that is not there is no error.
support::Status RemoveOwned(const std::string& root, const OwnedFormat& format);

// "%s contained foreign content; modpact regenerated the owned file and
// discarded it", with the owned file's name.
std::string ForeignWarning(std::string_view file);
// {file, "owned file", "only generated modpact content", "foreign content"}
Finding ForeignFinding(std::string_view file);

// The user's file that brings the owned file into the build, and the line
// or element that does it.
struct OwnedReference {
  std::string File;   // relative to the root
  std::string Entry;  // the finding's entry when the reference is missing
  std::string Text;   // the line or element itself; the finding's Want
  std::function<bool(std::string_view text)> Has;
  std::function<support::Result<std::string>(std::string_view text)> Ensure;
  std::function<std::string(std::string_view text)> Remove;
};

// The reference as one whole line of the user's file (HasLine, EnsureLine,
// RemoveLine).
OwnedReference LineReference(std::string file, std::string entry, std::string line);

// The block to store for a dependency, given the text the owned file holds
// for it now (empty when none), so that a block can keep the entries of the
// dependency's other exports.
using BlockFor = std::function<std::string(std::string_view stored)>;

// Stores the dependency's block, renders the owned file and ensures the
// reference; writes nothing when neither file would change, else the owned
// file and then the user's file, the second only when the first succeeded.
// The Change names the owned file and the id, with the foreign-content
// warning when the owned file held foreign content.
support::Result<Change> WireOwned(const std::string& root, const OwnedFormat& format, const OwnedReference& ref,
                                  const std::string& id, const BlockFor& block);
// Deletes the dependency's block. Blocks remain: the owned file is written
// again. None remains: it is removed and the user's file is written back
// without the reference. Changed is true when the block was there, the
// owned file held foreign content or was not empty.
support::Result<Change> UnwireOwned(const std::string& root, const OwnedFormat& format,
                                    const OwnedReference& ref, const std::string& id);
// The block finding (Want and Got the expected and the stored block,
// trimmed), the foreign-content finding and the missing-reference finding,
// in this order.
support::Result<std::vector<Finding>> DriftOwned(const std::string& root, const OwnedFormat& format,
                                                 const OwnedReference& ref, const std::string& id,
                                                 const BlockFor& block);

// Line operations on a user's file. HasLine: a line, with "\r\n" read as
// "\n", equals the line exactly. EnsureLine: the line appended (after a line
// feed when the text does not end with one) unless HasLine. RemoveLine:
// every line that, without its "\n" and then one "\r", equals the line is
// dropped with its line ending; every other byte stays.
bool HasLine(std::string_view text, std::string_view line);
std::string EnsureLine(std::string_view text, std::string_view line);
std::string RemoveLine(std::string_view text, std::string_view line);

// The lines of a marked block between its begin line and its end line,
// without their line feeds.
std::vector<std::string_view> BlockLines(std::string_view block);

// Whether the generated-file adapters can wire the dependency: the manifest
// gives it a vendor setting and its lock entry has a vendor record.
bool IsVendored(const manifest::Dependency& dep, const manifest::LockedDependency& locked);

// Whether the cleaned path is the folder or lies inside it.
bool PathWithin(std::string_view path, std::string_view folder);

// A NotWirableError naming the value when it holds one of the bytes of
// `special`, which the tool would read as syntax instead of as text: "WHAT
// VALUE contains BYTE, which TOOL does not read literally", with VALUE and
// BYTE quoted as `text::Quote` does.
support::Status CheckLiteral(std::string_view what, std::string_view value, std::string_view special,
                             std::string_view tool);

// A NotWirableError naming the value when it holds "--", which XML allows
// nowhere inside a comment: "WHAT VALUE contains \"--\", which an XML
// comment cannot hold".
support::Status CheckXMLComment(std::string_view what, std::string_view value);

// XML text and attribute values: "&", "'", "<", ">" and the double quote as
// "&amp;", "&#39;", "&lt;", "&gt;" and "&#34;".
std::string XMLEscape(std::string_view s);
// The five predefined entities and decimal and hexadecimal character
// references decoded; any other "&" is kept as it stands.
std::string XMLUnescape(std::string_view s);

// A scratch folder removed with the object.
using ScratchFolder = support::TempFolder;

// The root as an absolute path, so that a tool run inside it with the root
// among its arguments reads the same folder.
std::string AbsoluteRoot(const std::string& root);

}  // namespace modpact::adapter
