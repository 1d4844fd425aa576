/*
 * Implements the helpers every adapter shares: JSON forms of tool records, constructors and tests
 * of the three error payloads, the revision and vendor-folder rules, the check of whether an
 * existing entry names a dependency's source, and the checks of text from another repository. Each
 * error is built from a payload whose own text becomes the error's text, so As<T>() still finds it
 * after wrapping. CheckOwned rests on NamesSource, which compares an entry against what SourceOf
 * derives with the two vendor-path functions.
 */
#include "internal/adapter/adapter.h"

#include "internal/adapter/detail.h"
#include "internal/adapter/owned.h"
#include "internal/gitx/refs.h"

#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapter {

namespace json = support::json;
using support::Error;

// An empty VersionArg is written as null, not as an empty list; minimum is left out when empty,
// but install is always written.
json::Value ToJSON(const ToolRequirement& r) {
  json::Value v = json::Value::object();
  v["ecosystem"] = r.Ecosystem;
  v["command"] = r.Command;
  // An absent list is written as null, as the zero record always was.
  v["versionArgs"] = r.VersionArg.empty() ? json::Value(nullptr) : json::Value(r.VersionArg);
  if (!r.Minimum.empty()) v["minimum"] = r.Minimum;
  v["install"] = r.Install;
  return v;
}

// Starts from the requirement's form so its keys come first; ProbeError is never written.
json::Value ToJSON(const ToolStatus& s) {
  json::Value v = ToJSON(static_cast<const ToolRequirement&>(s));
  v["found"] = s.Found;
  if (!s.Path.empty()) v["path"] = s.Path;
  if (!s.Version.empty()) v["version"] = s.Version;
  v["ready"] = s.Ready;
  return v;
}

std::string MissingToolError::Error() const {
  return fmt::format("{}: {} not found \u2014 install: {}", Requirement.Ecosystem, Requirement.Command,
                     Requirement.Install);
}

std::string ToolVersionError::Error() const {
  return fmt::format("{}: {} {} is too old (need >= {}) \u2014 install: {}", Requirement.Ecosystem,
                     Requirement.Command, Version, Requirement.Minimum, Requirement.Install);
}

// The text is read before the payload is moved into the error, since afterwards only moved-from
// fields would remain; the two constructors below keep the same order.
Error NotWirable(std::string reason) {
  NotWirableError payload(std::move(reason));
  std::string text = payload.Error();
  return Error::WithPayload(std::move(text), std::move(payload));
}

Error NewMissingToolError(ToolRequirement r) {
  MissingToolError payload(std::move(r));
  std::string text = payload.Error();
  return Error::WithPayload(std::move(text), std::move(payload));
}

Error NewToolVersionError(ToolRequirement r, std::string version) {
  ToolVersionError payload(std::move(r), std::move(version));
  std::string text = payload.Error();
  return Error::WithPayload(std::move(text), std::move(payload));
}

bool IsNotWirable(const Error& err) { return err.As<NotWirableError>() != nullptr; }

// For a NotWirableError this is the bare reason, without the prefixes that wrapping adds, such as
// "cargo: "; any other error gives its whole text.
std::string NotWirableReason(const Error& err) {
  if (const auto* nw = err.As<NotWirableError>()) return nw->Reason;
  return err.Text();
}

bool IsToolUnavailable(const Error& err) {
  return err.As<MissingToolError>() != nullptr || err.As<ToolVersionError>() != nullptr;
}

bool Floating(const manifest::Dependency& dep) { return dep.Track == "floating"; }

// Returns a reference into dep or locked, so both must outlive its use.
const std::string& Revision(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  return Floating(dep) ? dep.Ref : locked.Commit;
}

// Example: vendor path "deps/lib", mode "submodule", lock path "pkg" and export path "sub" give
// "deps/lib/pkg/sub"; mode "copy" skips the lock path, giving "deps/lib/sub". Parts that are empty
// or "." are left out.
std::string VendorSourcePath(const manifest::Export& exp, const manifest::LockedDependency& locked) {
  if (!locked.Vendor) return "";
  std::vector<std::string_view> parts{locked.Vendor->Path};
  auto adds = [](std::string_view p) { return !p.empty() && p != "."; };
  if (locked.Vendor->Mode == "submodule" && adds(locked.Path)) parts.push_back(locked.Path);
  if (adds(exp.Path)) parts.push_back(exp.Path);
  return support::path::Clean(support::path::Join(parts));
}

// Differs from VendorSourcePath in two defaults: an empty vendor path means deps/ID, and an empty
// mode counts as submodule.
std::string DependencyVendorPath(const manifest::Export& exp, const manifest::Dependency& dep) {
  if (!dep.Vendor) return "";
  std::string base = dep.Vendor->Path.empty() ? support::path::Join("deps", dep.ID) : dep.Vendor->Path;
  std::vector<std::string_view> parts{base};
  auto adds = [](std::string_view p) { return !p.empty() && p != "."; };
  const bool submodule = dep.Vendor->Mode.empty() || dep.Vendor->Mode == "submodule";
  if (submodule && adds(dep.Path)) parts.push_back(dep.Path);
  if (adds(exp.Path)) parts.push_back(exp.Path);
  return support::path::Clean(support::path::Join(parts));
}

EntrySource SourceOf(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  return EntrySource{dep.Git, VendorSourcePath(exp, locked), dep.ID};
}

EntrySource SourceOf(const manifest::Dependency& dep, const manifest::Export& exp) {
  return EntrySource{dep.Git, DependencyVendorPath(exp, dep), dep.ID};
}

// Three tests, in order: the raw URL standing alone; the normalised URL as a word; and, for a word
// that is not a URL, the cleaned folder or a path within deps/ID. An empty Git, Folder or ID turns
// its test off.
bool NamesSource(std::string_view entry, const EntrySource& source) {
  static constexpr std::string_view kBetween = " \t\r\n\"'`,()[]{}";
  const std::string git = source.Git.empty() ? std::string() : gitx::NormalizeURL(source.Git);
  const std::string folder = source.Folder.empty() ? std::string() : support::path::Clean(source.Folder);
  const std::string byDefault = support::path::Join("deps", source.ID);
  // The URL as the manifest spells it, standing on its own: also one that
  // holds a blank or a "#", which the words below would cut.
  for (size_t at = source.Git.empty() ? std::string_view::npos : entry.find(source.Git); at != std::string_view::npos;
       at = entry.find(source.Git, at + 1)) {
    // An empty Git starts the loop at npos, since an empty needle is found everywhere. Each later
    // hit is tried too, so a hit inside a longer URL does not hide a standalone one further on.
    const size_t end = at + source.Git.size();
    const bool alone = (at == 0 || kBetween.find(entry[at - 1]) != std::string_view::npos) &&
                       (end == entry.size() || kBetween.find(entry[end]) != std::string_view::npos);
    if (alone) return true;
  }
  for (size_t at = entry.find_first_not_of(kBetween); at != std::string_view::npos;
       at = entry.find_first_not_of(kBetween, at)) {
    // Setting at to end, which is npos after the last word, lets find_first_not_of reach the next
    // word or end the loop.
    size_t end = entry.find_first_of(kBetween, at);
    std::string_view word = entry.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end;
    // The "#" fragment is cut before normalising, so "...lib.git#abc" matches.
    if (!git.empty() && gitx::NormalizeURL(word.substr(0, word.find('#'))) == git) return true;
    // A word with "://" is never treated as a folder, so a URL whose path ends in deps/lib does
    // not count.
    if (word.find("://") != std::string_view::npos) continue;
    if ((!folder.empty() && support::path::Clean(word) == folder) || (!source.ID.empty() && PathWithin(word, byDefault))) {
      return true;
    }
  }
  return false;
}

support::Error AlreadyDeclared(std::string_view file, std::string_view name) {
  return NotWirable(
      fmt::format("{} already declares the dependency {}; remove it so that modpact can write its own", file, name));
}

support::Status CheckOwned(std::string_view file, std::string_view name, std::string_view entry,
                           const EntrySource& source) {
  // A blank entry means none exists for the name. A non-blank one must name this source; otherwise
  // it belongs to the consumer or another dependency and stays untouched.
  if (support::text::TrimSpace(entry).empty() || NamesSource(entry, source)) return {};
  return support::Fail(AlreadyDeclared(file, name));
}

support::Status CheckOwned(std::string_view file, std::string_view name, const std::vector<std::string>& entries,
                           const EntrySource& source) {
  for (const auto& entry : entries) {
    if (auto st = CheckOwned(file, name, entry, source); !st) return st;
  }
  return {};
}

namespace {

// Control characters (C0, DEL, C1) and the Unicode line and paragraph
// separators, looked for in the UTF-8 bytes directly.
bool hasControlOrBreak(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) return true;
    // next gives 0 past the end, which no range matches, so a sequence cut off by the end is
    // neither reported nor read past.
    auto next = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (b == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return true;
    if (b == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) return true;
  }
  return false;
}

// The text without terminal escape sequences (CSI "ESC [ ... final", OSC
// "ESC ] ... BEL or ESC \\", and two-byte ones) and with every other control
// character but line feeds and tabs taken out.
std::string withoutControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b && i + 1 < s.size()) {
      char kind = s[++i];
      if (kind == '[') {
        while (i + 1 < s.size() && !(s[i + 1] >= 0x40 && s[i + 1] <= 0x7e)) i++;
        i++;
      } else if (kind == ']') {
        while (i + 1 < s.size() && s[i + 1] != '\a' && !(s[i + 1] == 0x1b && i + 2 < s.size() && s[i + 2] == '\\')) i++;
        if (i + 1 < s.size()) i += s[i + 1] == '\a' ? 1 : 2;
      }
      continue;
    }
    // Line feeds and tabs stay, unlike in hasControlOrBreak; carriage returns go, so "\r\n" ends
    // as "\n".
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) continue;
    if (b == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      i++;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

namespace detail {

// Standard error wins when anything is left of it after cleaning and trimming; a standard error of
// colour resets alone counts as empty.
std::string failureDetail(std::string_view err, std::string_view out) {
  std::string cleaned(support::text::TrimSpace(withoutControls(err)));
  if (!cleaned.empty()) return cleaned;
  // The end of the output is where a tool that reports there names its error.
  constexpr size_t kLastLines = 20;
  std::string text(support::text::TrimSpace(withoutControls(out)));
  size_t from = text.size(), lines = 0;
  while (from > 0 && lines < kLastLines) {
    from = text.rfind('\n', from - 1);
    if (from == std::string::npos) {
      from = 0;
      break;
    }
    lines++;
  }
  if (from > 0) from++;
  return text.substr(from);
}

}  // namespace detail

// UTF-8 is checked first, so the byte scan only sees well-formed sequences; the value is quoted in
// the reason.
support::Status CheckText(std::string_view what, std::string_view value) {
  if (!support::text::ValidUTF8(value)) {
    return support::Fail(NotWirable(fmt::format("{} {} is not valid UTF-8", what, support::text::Quote(value))));
  }
  if (hasControlOrBreak(value)) {
    return support::Fail(NotWirable(
        fmt::format("{} {} contains a control character or line break", what, support::text::Quote(value))));
  }
  return {};
}

support::Status CheckExport(const manifest::Export& exp) {
  if (auto st = CheckText("export name", exp.Name); !st) return st;
  return CheckText("export path", exp.Path);
}

bool HasBidiOrZeroWidth(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const support::text::Rune r = support::text::DecodeRune(s, i);
    const char32_t c = r.Value;
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        c == 0x180E || (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF) {
      return true;
    }
    i += r.Width;
  }
  return false;
}

support::Status CheckNoBidiOrZeroWidth(std::string_view what, std::string_view value) {
  if (!HasBidiOrZeroWidth(value)) return {};
  return support::Fail(NotWirable(fmt::format("{} {} contains a bidirectional or zero-width control character", what,
                                              support::text::Quote(value))));
}

// Only a leading "-" is refused; "left-pad" passes.
support::Status CheckArgument(std::string_view what, std::string_view word) {
  if (word.starts_with("-")) {
    return support::Fail(NotWirable(fmt::format("{} {} begins with \"-\" and would be read as an option", what,
                                                support::text::Quote(word))));
  }
  return {};
}

}  // namespace modpact::adapter
