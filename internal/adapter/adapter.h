// The ecosystem adapter interface, its records and error types, and the
// helpers that every adapter shares: the runner of package-manager commands,
// tool requirements and probes, version comparison, install hints, the vendor
// source path, and the check of text that comes from another repository.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/json/value.h"

namespace modpact::adapter {

// The flavour of package manager that Detect found ("cargo", "gradle-kts",
// "stack", ...); empty when nothing was found.
using Variant = std::string;

// What Detect reports for a root: whether the adapter's file is there, and
// which flavour of package manager it belongs to.
struct Detection {
  bool Found = false;
  adapter::Variant Variant;
};

// The result of Wire and Unwire.
struct Change {
  std::string File;     // the package-manager file, relative to the root
  std::string Entry;    // the key of the entry written (as a rule the export name)
  std::string Warning;  // a remark for the user; usually empty
  bool Changed = false; // a file on disk changed
};

// One observation of Drift. A Got that is blank after trimming means the
// entry is missing; any other Got means it differs from the lock.
struct Finding {
  std::string File;
  std::string Entry;
  std::string Want;  // what the lock asks for (as a rule the locked commit)
  std::string Got;   // the entry text found in the file, trimmed
};

// A package-manager tool that an ecosystem needs.
struct ToolRequirement {
  std::string Ecosystem;                // the ecosystem key, or "git"
  std::string Command;                  // the program to find on the search path
  std::vector<std::string> VersionArg;  // arguments that make it print its version
  std::string Minimum;                  // lowest acceptable version; empty for none
  std::string Install;                  // the install hint
};

// A requirement with what was found of it on this machine.
struct ToolStatus : ToolRequirement {
  bool Found = false;
  std::string Path;     // where the search path lookup found the command
  std::string Version;  // the first line the version command printed
  bool Ready = false;
  // Why the version command failed ("exit status 1"); empty when it ran
  // or the deadline cut it short. Not part of the JSON form.
  std::string ProbeError;
};

// JSON forms (doctor --json): "ecosystem", "command", "versionArgs",
// "minimum" (left out when empty), "install"; a status adds "found", "path"
// and "version" (both left out when empty) and "ready".
support::json::Value ToJSON(const ToolRequirement& r);
support::json::Value ToJSON(const ToolStatus& s);

// Error payloads, found in an error's chain with Error::As<T>(); wrapping
// keeps them findable. Each gives its own text through Error().

// The export cannot be expressed in this repository's package manager.
struct NotWirableError : support::ErrorPayload {
  std::string Reason;
  explicit NotWirableError(std::string reason) : Reason(std::move(reason)) {}
  std::string Error() const { return Reason; }
};

// The tool that Refresh needs is not on the search path.
struct MissingToolError : support::ErrorPayload {
  ToolRequirement Requirement;
  explicit MissingToolError(ToolRequirement r) : Requirement(std::move(r)) {}
  // "%s: %s not found — install: %s" (ecosystem, command, install hint)
  std::string Error() const;
};

// The tool that Refresh needs is older than its minimum.
struct ToolVersionError : support::ErrorPayload {
  ToolRequirement Requirement;
  std::string Version;
  ToolVersionError(ToolRequirement r, std::string version)
      : Requirement(std::move(r)), Version(std::move(version)) {}
  // "%s: %s %s is too old (need >= %s) — install: %s"
  std::string Error() const;
};

// Errors that hold the payloads above, with the payload's text as their own.
support::Error NotWirable(std::string reason);
support::Error NewMissingToolError(ToolRequirement r);
support::Error NewToolVersionError(ToolRequirement r, std::string version);

// Whether the chain holds a NotWirableError.
bool IsNotWirable(const support::Error& err);
// The Reason of the first NotWirableError in the chain, else the error's text.
std::string NotWirableReason(const support::Error& err);
// Whether the chain holds a MissingToolError or a ToolVersionError.
bool IsToolUnavailable(const support::Error& err);

// The interface of an ecosystem adapter. Adapters hold no state; they look at
// the repository root only, edit package-manager files as text and write
// them back whole with mode 0644 only when the text changed. The context
// bounds every child process an adapter starts.
class Adapter {
 public:
  virtual ~Adapter() = default;

  // Whether the adapter's file is in the root, and its variant. A missing
  // file gives Found false and no error; any other failure is an error.
  virtual support::Result<Detection> Detect(const std::string& root) const = 0;
  // Compares the wired entry with the lock entry; reads, never writes.
  virtual support::Result<std::vector<Finding>> Drift(const support::Context& ctx,
                                                      const std::string& root,
                                                      const manifest::Dependency& dep,
                                                      const manifest::Export& exp,
                                                      const manifest::LockedDependency& locked) const = 0;
  // The adapter's fixed ecosystem key.
  virtual std::string Ecosystem() const = 0;
  // Runs after a Wire that changed something; begins with RequireTool.
  virtual support::Status Refresh(const support::Context& ctx, const std::string& root,
                                  const manifest::Dependency& dep, const manifest::Export& exp,
                                  const manifest::LockedDependency& locked) const = 0;
  // Removes what Wire wrote for the export.
  virtual support::Result<Change> Unwire(const support::Context& ctx, const std::string& root,
                                         const manifest::Dependency& dep,
                                         const manifest::Export& exp) const = 0;
  // Writes or replaces the export's entry; an export that the package
  // manager cannot express fails with a NotWirableError.
  virtual support::Result<Change> Wire(const support::Context& ctx, const std::string& root,
                                       const manifest::Dependency& dep, const manifest::Export& exp,
                                       const manifest::LockedDependency& locked) const = 0;
};

// Whether the dependency follows its branch rather than the locked commit.
bool Floating(const manifest::Dependency& dep);
// The revision an entry names: the dependency's ref when it is floating,
// else the locked commit.
const std::string& Revision(const manifest::Dependency& dep, const manifest::LockedDependency& locked);

// The folder, relative to the root, at which vendoring materialised the
// export; empty when the lock entry has no vendor record.
std::string VendorSourcePath(const manifest::Export& exp, const manifest::LockedDependency& locked);
// The folder that Unwire, given no lock entry, expects for a dependency
// with a vendor setting: its vendor path, or "deps" joined with its id;
// then, for a submodule (a setting without a mode is one), the
// dependency's path; then the export's path; joined and cleaned as
// VendorSourcePath does. Empty for a dependency without a vendor setting.
std::string DependencyVendorPath(const manifest::Export& exp, const manifest::Dependency& dep);

// Where a dependency's entries say its package comes from: its Git URL, or
// the folder that vendoring materialised it at. An entry that names neither
// was not written for this dependency: it is the consumer's own, or
// another dependency's, and is never replaced or removed.
struct EntrySource {
  std::string Git;
  std::string Folder;  // empty when not vendored
  std::string ID;      // names "deps/ID", the folder it is vendored to by default
};
// The source as Wire and Drift see it (the lock entry's vendor record) and
// as Unwire, given no lock entry, does (the dependency's vendor setting).
EntrySource SourceOf(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked);
EntrySource SourceOf(const manifest::Dependency& dep, const manifest::Export& exp);
// Whether the text of an entry names the source: one of its words (the
// runs between blanks, quotes, commas, brackets, braces and parentheses)
// is the Git URL in its normal form (a "#" fragment cut off), the folder,
// or a folder inside "deps/ID".
bool NamesSource(std::string_view entry, const EntrySource& source);
// The NotWirableError of an entry that modpact did not write: "FILE already
// declares the dependency NAME; remove it so that modpact can write its
// own".
support::Error AlreadyDeclared(std::string_view file, std::string_view name);
// AlreadyDeclared for an entry found for the name (empty: none) that does
// not name the source.
support::Status CheckOwned(std::string_view file, std::string_view name, std::string_view entry,
                           const EntrySource& source);
// CheckOwned for each of the entries found for the name.
support::Status CheckOwned(std::string_view file, std::string_view name, const std::vector<std::string>& entries,
                           const EntrySource& source);

// Runs a package-manager command found on the search path (never relative to
// the working folder) in the folder, bounded by the context, with the
// process environment plus GIT_TERMINAL_PROMPT=0 and no standard input.
// Gives standard output; a failure reads "COMMAND ARGS: CAUSE: OUTPUT" with
// the command, the arguments joined by blanks, the process error's text and
// the trimmed standard error (or, when that is empty, the trimmed output).
support::Result<std::string> CommandOutput(const support::Context& ctx, const std::string& dir,
                                           const std::string& command,
                                           const std::vector<std::string>& args);

// The tool of an ecosystem key and variant; never sets Minimum.
ToolRequirement ToolFor(std::string_view ecosystem, std::string_view variant);
// Looks the tool up and probes its version; never fails.
ToolStatus InspectTool(const support::Context& ctx, const ToolRequirement& r);
// ToolFor then InspectTool: a MissingToolError when the command is not
// found, a ToolVersionError when it is found but not ready.
support::Status RequireTool(const support::Context& ctx, std::string_view ecosystem,
                            std::string_view variant);
// git itself, minimum "2.25.0"; the doctor report inspects it first.
ToolRequirement GitTool();
// Whether the version text holds a dotted version that is at least minimum.
bool VersionAtLeast(std::string_view version, std::string_view minimum);

// Checks of text that comes from another repository's manifest before it is
// written into a package-manager file, a marker comment or a command line.

// A NotWirableError when the value is not valid UTF-8 or holds a control
// character or a line break; `what` names the value in the reason ("export
// name").
support::Status CheckText(std::string_view what, std::string_view value);
// CheckText on the export's name and path.
support::Status CheckExport(const manifest::Export& exp);
// Whether the text holds a bidirectional control (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) or a zero-width character (U+180E,
// U+200B to U+200D, U+2060 to U+2064, U+FEFF). Such characters show nothing
// or reorder what is shown, so that a name in a key or a comment would read
// otherwise than the tool reads it.
bool HasBidiOrZeroWidth(std::string_view s);
// A NotWirableError naming the value when HasBidiOrZeroWidth: "WHAT VALUE
// contains a bidirectional or zero-width control character", with the value
// quoted as `text::Quote` does (which writes such characters as escapes).
support::Status CheckNoBidiOrZeroWidth(std::string_view what, std::string_view value);
// A NotWirableError when the word begins with "-", so that it is never
// passed where a tool would read it as an option.
support::Status CheckArgument(std::string_view what, std::string_view word);

}  // namespace modpact::adapter
