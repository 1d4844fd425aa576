#include "adapters/cargo/cargo.h"

#include <sys/stat.h>

#include <cerrno>

#include <re2/re2.h>

#include "adapters/cargo/edit.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::cargo {
namespace {

using adapter::Change;
using support::Result;

constexpr std::string_view kFile = "Cargo.toml";
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string filePath(const std::string& root) { return support::path::Join(root, kFile); }

// How the file's bytes differ from the line-feed text the edits work on: a
// byte order mark in front, and carriage return plus line feed line ends.
struct Layout {
  bool bom = false;
  bool crlf = false;
};

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t i = s.find(from, pos);
    if (i == std::string_view::npos) break;
    out.append(s.substr(pos, i - pos)).append(to);
    pos = i + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The text to edit. A file whose lines end in both ways is refused, since
// lines written into it could not follow one style and be undone exactly.
Result<std::string> toLineFeeds(std::string_view raw, Layout& layout) {
  if (raw.starts_with(kBOM)) {
    layout.bom = true;
    raw.remove_prefix(kBOM.size());
  }
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '\n') continue;
    if (i > 0 && raw[i - 1] == '\r') crlf++;
    else lf++;
  }
  if (crlf == 0) return std::string(raw);
  if (lf > 0) {
    return support::Fail(
        "Cargo.toml: lines end in both CRLF and LF; convert the file to one kind of line ending so that modpact can "
        "edit it");
  }
  layout.crlf = true;
  return replaceAll(raw, "\r\n", "\n");
}

std::string fromLineFeeds(std::string_view text, const Layout& layout) {
  std::string out = layout.bom ? std::string(kBOM) : std::string();
  out += layout.crlf ? replaceAll(text, "\n", "\r\n") : std::string(text);
  return out;
}

// The entry line that Wire writes, without its line feed.
std::string entryFor(const manifest::Dependency& dep, const manifest::Export& exp,
                     const manifest::LockedDependency& locked) {
  using support::text::Quote;
  std::string key = detail::tomlKey(exp.Name);
  if (locked.Vendor) return fmt::format("{} = {{ path = {} }}", key, Quote(adapter::VendorSourcePath(exp, locked)));
  if (dep.Track == "floating") return fmt::format("{} = {{ git = {}, {} = {} }}", key, Quote(dep.Git), "branch", Quote(dep.Ref));
  return fmt::format("{} = {{ git = {}, {} = {} }}", key, Quote(dep.Git), "rev", Quote(locked.Commit));
}

// Reads the file and edits it as line-feed text; writes it back only when
// the edit changed it.
template <typename Edit>
Result<Change> editFile(const std::string& root, const manifest::Export& exp, Edit edit) {
  Change change{std::string(kFile), exp.Name, "", false};
  std::string path = filePath(root);
  auto raw = support::ReadFile(path);
  if (!raw) return support::Fail(raw.error());
  Layout layout;
  auto text = toLineFeeds(*raw, layout);
  if (!text) return support::Fail(text.error());
  Result<detail::Edited> edited = edit(*text);
  if (!edited) return support::Fail(edited.error());
  if (!edited->Changed) return change;
  if (auto st = support::WriteFile(path, fromLineFeeds(edited->Text, layout)); !st) return support::Fail(st.error());
  change.Changed = true;
  return change;
}

}  // namespace

Result<adapter::Detection> Adapter::Detect(const std::string& root) const {
  std::string path = filePath(root);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return adapter::Detection{};
    return support::Fail(support::PathError("stat", path, errno));
  }
  return adapter::Detection{true, "cargo"};
}

Result<Change> Adapter::Wire(const support::Context&, const std::string& root, const manifest::Dependency& dep,
                             const manifest::Export& exp, const manifest::LockedDependency& locked) const {
  // The name goes into marker comments unquoted and the paths into the
  // file, so neither may carry a line break of its own.
  if (auto st = adapter::CheckExport(exp); !st) return support::Fail(st.error());
  if (locked.Vendor) {
    if (auto st = adapter::CheckText("vendor path", adapter::VendorSourcePath(exp, locked)); !st) {
      return support::Fail(st.error());
    }
  }
  std::string entry = entryFor(dep, exp, locked);
  // The text edit keeps every other byte; cargo's own reading of the result
  // decides whether the entry is where it must be.
  return editFile(root, exp, [&](std::string_view text) -> Result<detail::Edited> {
    auto edited = detail::upsert(text, exp.Name, entry);
    if (!edited) return edited;
    if (auto st = detail::checkEntry(edited->Text, exp.Name, entry); !st) return support::Fail(st.error());
    return edited;
  });
}

Result<Change> Adapter::Unwire(const support::Context&, const std::string& root, const manifest::Dependency&,
                               const manifest::Export& exp) const {
  // Wire never writes such a name, so there is nothing of it to remove.
  if (!adapter::CheckText("export name", exp.Name)) return Change{std::string(kFile), exp.Name, "", false};
  return editFile(root, exp, [&](std::string_view text) { return detail::remove(text, exp.Name); });
}

Result<std::vector<adapter::Finding>> Adapter::Drift(const support::Context&, const std::string& root,
                                                     const manifest::Dependency& dep, const manifest::Export& exp,
                                                     const manifest::LockedDependency& locked) const {
  auto raw = support::ReadFile(filePath(root));
  if (!raw) return support::Fail(raw.error());
  // Reading needs no single line-ending style: carriage returns before line
  // feeds are dropped whatever the rest of the file does.
  std::string_view bytes = *raw;
  if (bytes.starts_with(kBOM)) bytes.remove_prefix(kBOM.size());
  std::string text = replaceAll(bytes, "\r\n", "\n");
  std::string found = detail::foundLine(text, exp.Name);

  // A line that cargo does not read as the top-level entry is no entry.
  const bool readable = !found.empty() && detail::checkEntry(text, exp.Name, found).has_value();

  std::vector<adapter::Finding> findings;
  if (locked.Vendor) {
    std::string want = fmt::format("path = {}", support::text::Quote(adapter::VendorSourcePath(exp, locked)));
    if (!readable || found.find(want) == std::string::npos) {
      findings.push_back({std::string(kFile), exp.Name, want, found});
    }
    return findings;
  }
  static const RE2 gitRe(R"re(git[ \t]*=[ \t]*["']([^"']+)["'])re");
  std::string url;
  RE2::PartialMatch(found, gitRe, &url);
  bool clean = readable && !url.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(locked.Git) &&
               (dep.Track == "floating" || found.find(locked.Commit) != std::string::npos);
  if (!clean) findings.push_back({std::string(kFile), exp.Name, locked.Commit, found});
  return findings;
}

support::Status Adapter::Refresh(const support::Context& ctx, const std::string&, const manifest::Dependency&,
                                 const manifest::Export&, const manifest::LockedDependency&) const {
  return adapter::RequireTool(ctx, "cargo", "cargo");
}

}  // namespace modpact::adapters::cargo
