// The allowed roots of the assistant server: which repository roots and
// path arguments a tool call may name. Paths are compared absolute and with
// their links resolved, so a link out of an allowed root does not count as
// inside it.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <ostream>

#include <fmt/format.h>

#include "internal/cli/add_detail.h"
#include "internal/cli/mcp.h"
#include "internal/cli/set.h"
#include "internal/gitx/refs.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::cli {

namespace {

namespace path = support::path;

// The path joined to the working folder when relative, without cleaning,
// so that a ".." after a link is still resolved as the system resolves it.
support::Result<std::string> absoluteRaw(std::string_view p) {
  // An absolute path is returned as written. Example: with working folder "/w", "a/../b" gives
  // "/w/a/../b" and an empty path gives "/w"; a failing getcwd is an error, after which
  // resolvePath uses the cleaned form.
  if (path::IsAbs(p)) return std::string(p);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return support::Fail("getwd failed");
  std::string out(buf);
  if (!p.empty()) {
    out += '/';
    out += p;
  }
  return out;
}

// The absolute, cleaned path that a refusal names.
std::string absoluteClean(std::string_view p) {
  auto abs = path::Abs(path::Clean(p));
  return abs ? path::Clean(*abs) : path::Clean(p);
}

// base and p joined as written: an empty p is base itself.
std::string joinRaw(std::string_view base, std::string_view p) {
  // Example: "/r" and "../x" give "/r/../x", left uncleaned for resolveExistingPrefix.
  if (p.empty()) return std::string(base);
  std::string out(base);
  out += '/';
  out += p;
  return out;
}

std::string joinDisplays(const std::vector<std::string>& displays) {
  std::string out;
  for (size_t i = 0; i < displays.size(); ++i) {
    if (i > 0) out += ", ";
    out += displays[i];
  }
  return out;
}

// A local path or a file:// URL names a repository on this machine, which
// must lie in an allowed root; the scp form ("host:path") and any other URL
// with "://" are remote.
support::Status guardGitSource(const MCPRoots& roots, std::string_view root, std::string_view value) {
  // A value that gitx::CheckURL refuses is refused before any root check.
  if (auto ok = gitx::CheckURL(value); !ok) return ok;
  const std::string lower = support::text::LowerASCII(value);
  if (lower.starts_with("file://")) {
    std::string local;
    if (auto u = support::url::Parse(value)) {
      local = u->Path;
    } else {
      std::string_view rest = value.substr(7);
      size_t slash = rest.find('/');
      local = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    }
    auto inside = roots.resolveInside(root, local.empty() ? "/" : local);
    if (!inside) return support::Fail(inside.error());
    return {};
  }
  // Other URLs with a scheme are remote and are not checked.
  if (value.find("://") != std::string_view::npos) return {};
  size_t colon = value.find(':');
  // The colon must come before any slash: "host:repo" (no slash, so find gives npos) is remote,
  // while "./a:b" is a local path.
  if (colon != std::string_view::npos && colon < value.find('/')) return {};
  // Any other value is a local path, a relative one taken from the accepted root.
  auto inside = roots.resolveInside(root, value);
  if (!inside) return support::Fail(inside.error());
  return {};
}

}  // namespace

// When Abs fails the cleaned path as given is used. A path whose links cannot be resolved, such as
// one that does not exist yet, keeps its unresolved absolute form and exists false, which contains
// re-checks at each call.
MCPRootEntry makeMCPRootEntry(std::string_view display, std::string_view p) {
  auto abs = path::Abs(p);
  std::string a = path::Clean(abs ? *abs : path::Clean(p));
  auto resolved = path::EvalSymlinks(a);
  if (!resolved) return {std::string(display), a, false};
  return {std::string(display), path::Clean(*resolved), true};
}

std::vector<MCPRootEntry> makeMCPRootEntries(const std::vector<std::string>& paths) {
  std::vector<MCPRootEntry> out;
  for (const std::string& p : paths) {
    MCPRootEntry e = makeMCPRootEntry(p, p);
    // Duplicates are found by resolved path, so "." and the working folder's absolute path make
    // one entry, shown as whichever came first.
    bool seen = std::ranges::any_of(out, [&](const MCPRootEntry& o) { return pathEqual(o.resolved, e.resolved); });
    if (!seen) out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> splitMCPRootFlags(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    std::string_view rest(value);
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view part = support::text::TrimSpace(rest.substr(0, comma));
      if (!part.empty()) out.emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Example: {"b, a", "a,,c"} gives a, b, c; sorting also fixes the order of the roots line.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Tries the whole path first, then ever shorter prefixes, keeping the longest one EvalSymlinks
// accepts and appending the rest. Example: if "/r/ln" links to "/t/x" and "/t/new" does not exist,
// "/r/ln/../new/f" resolves the prefix "/r/ln/.." to "/t" and gives "/t/new/f", where cleaning
// first would give "/r/new/f".
std::string resolveExistingPrefix(std::string_view p) {
  // The elements as written: "." and ".." stay, so that resolving a prefix
  // follows each link before the ".." after it applies.
  std::vector<std::string_view> elems;
  const bool abs = path::IsAbs(p);
  for (std::string_view rest = p; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view e = rest.substr(0, slash);
    if (!e.empty()) elems.push_back(e);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (size_t keep = elems.size() + 1; keep-- > 0;) {
    std::string prefix = abs ? "/" : "";
    for (size_t i = 0; i < keep; ++i) {
      if (i > 0) prefix += '/';
      prefix += elems[i];
    }
    if (prefix.empty()) break;  // a relative path with nothing resolvable
    auto resolved = path::EvalSymlinks(prefix);
    if (!resolved) continue;
    std::string out = *resolved;
    for (size_t i = keep; i < elems.size(); ++i) {
      out += '/';
      out += elems[i];
    }
    return path::Clean(out);
  }
  return path::Clean(p);
}

// A lexical comparison after cleaning: links are not followed and letter case counts.
bool pathEqual(std::string_view a, std::string_view b) { return path::Clean(a) == path::Clean(b); }

std::optional<std::string> fileRootPath(std::string_view uri) {
  auto u = support::url::Parse(uri);
  if (!u) return std::nullopt;
  if (support::text::LowerASCII(u->Scheme) != "file") return std::nullopt;
  // The scheme is compared in any letter case, the host "localhost" only as written; an empty path
  // names no root.
  if (!u->Host.empty() && u->Host != "localhost") return std::nullopt;
  if (u->Path.empty()) return std::nullopt;
  return u->Path;
}

MCPRoots::MCPRoots(MCPRootEntry startup, std::vector<MCPRootEntry> flags, bool any)
    : startup_(std::move(startup)), flags_(std::move(flags)), any_(any) {}

std::unique_ptr<MCPRoots> newMCPRoots(std::string_view startup, const std::vector<std::string>& flags, bool any) {
  // An empty startup folder is the working folder, shown as ".".
  std::string start = startup.empty() ? "." : std::string(startup);
  return std::make_unique<MCPRoots>(makeMCPRootEntry(start, start), makeMCPRootEntries(splitMCPRootFlags(flags)),
                                    any);
}

void MCPRoots::setClient(const std::vector<std::string>& paths) {
  std::vector<MCPRootEntry> entries = makeMCPRootEntries(paths);  // outside the lock: it reads the disk
  std::unique_lock lock(mu_);
  // The client list is replaced as a whole, so a client reporting no roots clears it.
  client_ = std::move(entries);
}

// Startup, then flags, then client roots. startup_ and flags_ are read without the lock since only
// the constructor sets them; the copy lets callers walk it without holding the lock.
std::vector<MCPRootEntry> MCPRoots::entries() const {
  std::vector<MCPRootEntry> out;
  out.push_back(startup_);
  out.insert(out.end(), flags_.begin(), flags_.end());
  std::shared_lock lock(mu_);
  out.insert(out.end(), client_.begin(), client_.end());
  return out;
}

std::vector<std::string> MCPRoots::displays() const {
  std::vector<std::string> out;
  for (const MCPRootEntry& e : entries()) {
    // Entries are unique by resolved path within each list but not across lists, so the same
    // display text can come twice and is shown once.
    if (std::ranges::find(out, e.display) == out.end()) out.push_back(e.display);
  }
  return out;
}

std::string MCPRoots::line() const {
  if (any_) return "effective roots: any (--any-root)";
  return "effective roots: " + joinDisplays(displays());
}

support::Result<std::string> MCPRoots::resolveRoot(std::string_view root) const {
  if (root.empty()) return resolvePath(startup_.resolved);
  // A relative root is taken from the startup root, not from the working folder.
  if (!root.starts_with("/")) return resolvePath(joinRaw(startup_.resolved, root));
  return resolvePath(root);
}

support::Result<std::string> MCPRoots::resolveInside(std::string_view base, std::string_view p) const {
  if (p.starts_with("/")) return resolvePath(p);
  return resolvePath(joinRaw(base, p));
}

// named is the form a refusal shows; the candidate comes from the uncleaned absolute path so links
// are followed before ".." applies, falling back to named when getcwd fails. Under --any-root the
// resolved candidate is accepted unchecked.
support::Result<std::string> MCPRoots::resolvePath(std::string_view p) const {
  const std::string named = absoluteClean(p);
  auto raw = absoluteRaw(p);
  std::string candidate = resolveExistingPrefix(raw ? *raw : named);
  if (any_ || contains(candidate)) return candidate;
  return support::Fail(fmt::format(
      "root outside allowed roots: {}; allowed: {}; start the server with --roots or --any-root to widen", named,
      joinDisplays(displays())));
}

bool MCPRoots::contains(std::string_view candidate) const {
  for (const MCPRootEntry& e : entries()) {
    std::string root = e.resolved;
    // A root that did not exist when its entry was made is resolved again now, so a folder created
    // later counts; one still missing matches nothing.
    if (!e.exists) {
      auto now = path::EvalSymlinks(e.resolved);
      if (!now) continue;
      root = path::Clean(*now);
    }
    if (pathEqual(candidate, root)) return true;
    auto rel = path::Rel(root, candidate);
    // Inside when the relative path does not climb out: "..x" is a child name, so "/r/..x" is
    // inside "/r", while "/rx" gives "../rx" and is outside.
    if (rel && *rel != ".." && !rel->starts_with("../") && !path::IsAbs(*rel)) return true;
  }
  return false;
}

void refreshMCPClientRoots(const support::Context& ctx, support::mcp::Session& session, MCPRoots& roots,
                           std::ostream& err) {
  auto params = session.InitializeParams();
  // Before initialization there are no parameters, and a client without the roots capability is
  // never asked; both leave the client list as it is.
  if (!params) return;
  const support::json::Value& p = *params;
  if (!p.contains("capabilities") || !p["capabilities"].is_object() || !p["capabilities"].contains("roots")) return;
  auto answer = session.Request(ctx, "roots/list", support::json::Value::object());
  if (answer && (!answer->is_object() || !answer->contains("roots") || !(*answer)["roots"].is_array())) {
    answer = support::Fail("roots/list: the answer holds no roots list");
  }
  // A failed request or an answer without a roots array is reported and also leaves the list
  // unchanged.
  if (!answer) {
    support::Print(err, "mcp: client roots unavailable: {}\n", answer.error());
    err.flush();
    return;
  }
  std::vector<std::string> paths;
  for (const support::json::Value& r : (*answer)["roots"]) {
    if (r.is_null()) continue;
    // An entry without a string uri stands as its JSON text, which fileRootPath then checks like
    // any uri.
    std::string uri = r.is_object() && r.contains("uri") && r["uri"].is_string() ? r["uri"].get<std::string>()
                                                                                   : support::json::Marshal(r);
    if (auto local = fileRootPath(uri)) {
      paths.push_back(*local);
    } else {
      support::Print(err, "mcp: ignored non-file client root {}\n", uri);
    }
  }
  err.flush();
  // Runs even with no paths, which clears the client roots.
  roots.setClient(paths);
}

support::Status guardMCPFlagPath(const MCPRoots& roots, std::string_view root, const OptionTable& table,
                                 const std::vector<std::string>& words, std::string_view option) {
  // The command's own reading, so a value is never read as an option here
  // either. Words that the command refuses run nothing.
  auto read = ReadOptions(table, words);
  if (!read) return {};
  for (const std::string& value : read->Values(option)) {
    // Each value is resolved from the accepted root, so a relative one cannot climb out of it
    // unnoticed.
    auto inside = roots.resolveInside(root, value);
    if (!inside) return support::Fail(inside.error());
  }
  return {};
}

support::Status guardMCPPathArguments(const MCPRoots& roots, std::string_view root,
                                      const std::vector<std::string>& words) {
  if (words.empty()) return {};
  const std::string& command = words.front();
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  // add and set: the Git URL as the command itself reads it, so that the
  // source checked is the one it will fetch. Words that the command
  // refuses are left to it: it runs nothing with them.
  if (command == "add" || command == "set") {
    const OptionTable& table = command == "add" ? kAddOptions : kSetOptions;
    // The vendor path is checked first, and its refusal is returned before the source is read.
    if (auto ok = guardMCPFlagPath(roots, root, table, rest, "--vendor-path"); !ok) return ok;
    std::optional<std::string> source;
    if (command == "add") {
      if (auto o = detail::parseAdd(rest)) source = o->URL;
    } else if (auto o = parseSet(rest)) {
      source = o->Git;
    }
    if (!source) return {};
    return guardGitSource(roots, root, *source);
  }
  if (command == "who") return guardMCPFlagPath(roots, root, kWhoOptions, rest, "--path");
  if (command == "sync") return guardMCPFlagPath(roots, root, kSyncOptions, rest, "--target");
  if (command == "validate") {
    auto read = ReadOptions(kValidateOptions, rest);
    if (!read) return {};
    for (const std::string& word : read->Args()) {
      auto inside = roots.resolveInside(root, word);
      if (!inside) return support::Fail(inside.error());
    }
  }
  return {};
}

}  // namespace modpact::cli
