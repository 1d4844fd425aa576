#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "internal/gitx/archive.h"
#include "internal/gitx/tree.h"
#include "internal/support/archive/archive.h"
#include "internal/support/file.h"
#include "internal/support/statefolder.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/vendor/detail.h"
#include "internal/support/rootfolder.h"

namespace modpact::vendor::detail {

using support::Fail;
using support::ModeRule;
using support::text::Quote;
using support::text::TrimSpace;

namespace {

// What stands at a copy's target.
struct TargetState {
  enum Kind { Free, Marked, Foreign } kind = Free;
  std::string markedTree;  // Marked: the tree its marker records ("tree:" and the digits)
};

// Free: absent or an empty folder. Marked: a folder whose marker names this
// dependency. Foreign: anything else, the user's.
Result<TargetState> targetState(const std::string& target, const std::string& id) {
  auto st = support::Lstat(target);
  if (!st) return Fail(st.error());
  if (!st->Exists) return TargetState{};
  if (!st->Dir) return TargetState{TargetState::Foreign, ""};
  std::error_code ec;
  if (std::filesystem::is_empty(target, ec) && !ec) return TargetState{};
  auto marker = support::ReadInside(target, MarkerName, 4096);
  if (!marker) return TargetState{TargetState::Foreign, ""};
  TargetState out{TargetState::Foreign, ""};
  std::string_view rest(*marker);
  for (size_t i = 0; !rest.empty(); ++i) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (i == 0 && line == "id: " + id) out.kind = TargetState::Marked;
    if (line.starts_with("tree: ")) out.markedTree = std::string(line.substr(6));
  }
  return out;
}

// The archive's entry names must stay below dest even when an earlier entry
// made a symbolic link: every existing element above the entry is checked.
Status checkNoLinkAbove(const std::string& dest, const std::string& clean, const std::string& stored) {
  size_t slash = clean.find('/');
  while (slash != std::string::npos) {
    auto st = support::Lstat(support::path::Join(dest, clean.substr(0, slash)));
    if (!st) return Fail(st.error());
    if (st->Symlink) return Fail(fmt::format("archive entry escapes destination: {}", Quote(stored)));
    slash = clean.find('/', slash + 1);
  }
  return {};
}

// Writes the current entry's content to a new file at out (never through a
// link there), chunk by chunk as the reader gives it, with exactly mode.
Status writeEntry(support::archive::Reader& reader, const std::string& out, mode_t mode) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(support::PathError("open", out, errno));
  Status st;
  if (::fchmod(fd, mode) != 0) st = Fail(support::PathError("chmod", out, errno));
  if (st) {
    st = reader.ReadChunks(std::numeric_limits<int64_t>::max(), [&](std::string_view chunk) -> Status {
      if (int err = support::WriteAll(fd, chunk); err != 0) return Fail(support::PathError("write", out, err));
      return {};
    });
  }
  if (::close(fd) != 0 && st) st = Fail(support::PathError("close", out, errno));
  return st;
}

Result<gitx::ObjectID> decodeObjectID(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  gitx::ObjectID out{};
  for (size_t i = 0; i < hex.size(); ++i) {
    if (nibble(hex[i]) < 0) {
      return Fail(fmt::format("encoding/hex: invalid byte: {}", Quote(hex.substr(i, 1))));
    }
  }
  if (hex.size() % 2 != 0) return Fail("encoding/hex: odd length hex string");
  if (hex.size() != out.size() * 2) return Fail(fmt::format("invalid object id {}", Quote(hex)));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

// What `git status` lists under the vendor path that the index does not
// hold: changed or deleted working files and untracked files. Files that
// the ignore rules keep out of Git (build output, caches) are not the
// user's work and do not count, as they do not for `git status`.
Result<std::string> workingChanges(const Manager& m, const Context& ctx, const std::string& root,
                                   const std::string& path) {
  auto out = run(m, ctx, root, "", {"status", "--porcelain", "-z", "--untracked-files=all", "--", path});
  if (!out) return Fail(out.error());
  std::string listing;
  std::string_view rest(*out);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.size() < 4) continue;
    char x = entry[0], y = entry[1];
    // A staged rename or copy carries its source path as the next record.
    if (x == 'R' || x == 'C') {
      size_t next = rest.find('\0');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    bool unstaged = (x == '?' && y == '?') || y != ' ';
    if (!unstaged) continue;
    if (!listing.empty()) listing += '\n';
    listing += entry;
  }
  return listing;
}

}  // namespace

Result<std::string> applyCopy(const Manager& m, const Context& ctx, const std::string& root, const std::string& path,
                              const manifest::Dependency& dep, const manifest::LockedDependency& lock, bool force) {
  const std::string target = support::path::Join(root, path);
  const std::string& commit = lock.Commit;
  auto git = [&](const std::string& dir, std::vector<std::string> args) {
    return run(m, ctx, dir, dep.Git, std::move(args));
  };

  // Content that is not a copy of this dependency belongs to the user; a
  // copy that no lock record vouches for is inspected against its own
  // marker, so that the user's edits in it are not replaced unseen.
  auto state = targetState(target, dep.ID);
  if (!state) return Fail(state.error());
  if (state->kind == TargetState::Foreign && !force) {
    return Fail(fmt::format("vendor path {} holds content that is not a vendored copy of {}; {} to replace it",
                            Quote(path), dep.ID, m.Rerun));
  }
  if (state->kind == TargetState::Marked && !force) {
    manifest::LockedDependency marked = lock;
    marked.Vendor.emplace();
    marked.Vendor->Mode = ModeCopy;
    marked.Vendor->Path = path;
    marked.Vendor->Tree = state->markedTree;
    Inspection in = inspectCopy(m, ctx, root, marked, std::string(ModeCopy), path);
    if (in.Err) return Fail(in.Err);
    if (const Finding* f = unsafeFinding(in.Findings)) {
      return Fail(fmt::format("vendored dependency {} is dirty or drifted ({}); {} to replace it", dep.ID, f->Kind,
                              m.Rerun));
    }
  }

  if (auto st = m.CheckNotIgnored(ctx, root, dep, path); !st) return Fail(st.error());

  if (auto st = support::MkdirAll(support::path::Dir(target), 0755, ModeRule::Exact); !st) return Fail(st.error());
  // In the state folder, on the repository's file system: gone with
  // everything in it when the call returns, and swept by the next writer
  // when a kill leaves it.
  auto tmp = support::StateWorkFolder::Make(root, support::kVendorPrefix);
  if (!tmp) return Fail(tmp.error());
  const std::string source = support::path::Join(tmp->Path(), "source");
  const std::string tree = support::path::Join(tmp->Path(), "tree");
  const std::string previous = support::path::Join(tmp->Path(), "previous");

  std::string depPath = support::path::Clean(lock.Path);
  std::string treeish = depPath == "." ? commit + "^{tree}" : commit + ":" + depPath;

  if (auto r = git("", {"clone", "--no-checkout", "--", dep.Git, source}); !r) return Fail(r.error());
  if (auto r = git(source, {"fetch", "origin", commit}); !r) return Fail(r.error());
  auto treeID = git(source, {"rev-parse", treeish});
  if (!treeID) return Fail(treeID.error());
  std::string sourceTree(TrimSpace(*treeID));

  auto listing = git(source, {"ls-tree", "-r", "-z", treeish});
  if (!listing) return Fail(listing.error());
  for (std::string_view rest(*listing); !rest.empty();) {
    size_t end = rest.find('\0');
    std::string_view record = rest.substr(0, end);
    if (record.starts_with("160000 ")) {
      return Fail(fmt::format("copy mode cannot materialise nested submodule entry {}", Quote(record)));
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  // The copy must hold the committed bytes, whatever the dependency's own
  // attributes say.
  if (auto st = gitx::WriteFaithfulAttributes(support::path::Join(source, ".git")); !st) return Fail(st.error());
  // The archive goes to a file that is read as it is extracted, so that
  // what a dependency holds never has to fit in memory.
  const std::string archive = std::filesystem::absolute(support::path::Join(tmp->Path(), "archive.tar")).string();
  if (auto r = git(source, {"archive", "--format=tar", "--output=" + archive, treeish}); !r) return Fail(r.error());
  auto reader = support::archive::Reader::OpenFile(archive);
  if (!reader) return Fail(reader.error());
  if (auto st = extractEntries(m, *reader, tree); !st) return Fail(st.error());
  std::string marker = fmt::format("id: {}\ncommit: {}\ntree: tree:{}\n", dep.ID, commit, sourceTree);
  if (auto st = support::WriteFileNoFollow(support::path::Join(tree, MarkerName), marker, 0644, ModeRule::Exact); !st) {
    return Fail(st.error());
  }

  // The index entries under the path, kept so that a failed staging can put
  // them back exactly.
  auto indexed = run(m, ctx, root, "", {"ls-files", "-s", "-z", "--", path});
  if (!indexed) return Fail(indexed.error());

  auto existing = support::Lstat(target);
  if (!existing) return Fail(existing.error());
  if (existing->Exists) {
    if (auto st = support::Rename(target, previous); !st) return Fail(st.error());
  }
  auto putBack = [&] {
    (void)support::RemoveAll(target);
    if (existing->Exists) (void)support::Rename(previous, target);
  };

  if (auto st = support::Rename(tree, target); !st) {
    putBack();
    return Fail(st.error());
  }

  auto restoreIndex = [&] {
    (void)run(m, ctx, root, "", {"rm", "-r", "-q", "-f", "--cached", "--ignore-unmatch", "--", path});
    if (!indexed->empty()) (void)m.Runner->Run(ctx, root, *indexed, {"update-index", "-z", "--index-info"});
  };
  // "-f": the repository's ignore rules must not keep files of the copy out
  // of the index.
  if (auto r = git(root, {"add", "-A", "-f", "--", path}); !r) {
    putBack();
    restoreIndex();
    return Fail(r.error());
  }
  // The repository's attributes can still change what is staged; a copy
  // that the index does not hold faithfully would read as drifted for ever.
  auto staged = indexTree(m, ctx, root, path);
  if (!staged || *staged != sourceTree) {
    putBack();
    restoreIndex();
    if (!staged) return Fail(staged.error());
    return Fail(fmt::format("vendor path {} staged as tree {}, not the source tree {}", Quote(path), *staged,
                            sourceTree));
  }
  // A work folder that stays is no vendored copy: the change is undone and
  // says why.
  if (auto st = tmp->Remove(); !st) {
    putBack();
    restoreIndex();
    return Fail(support::Error::Wrap("vendor work folder not removed", st.error()));
  }
  return sourceTree;
}

Inspection inspectCopy(const Manager& m, const Context& ctx, const std::string& root,
                       const manifest::LockedDependency& lock, const std::string& mode, const std::string& path) {
  Inspection out;
  out.Mode = mode;
  out.Path = path;
  std::string stored = lock.Vendor ? lock.Vendor->Tree : "";

  auto st = support::Lstat(support::path::Join(root, path));
  if (!st) {
    out.Err = st.error();
    return out;
  }
  if (!st->Exists) {
    out.State = std::string(StateMissing);
    out.Findings.push_back({std::string(KindMissing), stored, ""});
    return out;
  }

  auto got = indexTree(m, ctx, root, path);
  if (!got) {
    out.Err = got.error();
    return out;
  }
  std::string want = stored.starts_with("tree:") ? stored.substr(5) : stored;
  if (*got != want) out.Findings.push_back({std::string(KindTree), want, *got});

  // Edits that are not staged would be lost as surely as staged ones.
  auto changes = workingChanges(m, ctx, root, path);
  if (!changes) {
    out.Err = changes.error();
    return out;
  }
  if (!changes->empty()) out.Findings.push_back({std::string(KindDirty), "clean", *changes});

  out.State = out.Findings.empty() ? std::string(StateCopy) : std::string(StateDrift);
  return out;
}

Result<std::string> indexTree(const Manager& m, const Context& ctx, const std::string& root, const std::string& path) {
  auto out = run(m, ctx, root, "", {"ls-files", "-s", "-z", "--", path});
  if (!out) return Fail(out.error());
  std::string prefix = support::path::Clean(path);
  while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
  prefix += '/';

  gitx::SurfaceTree t;
  std::string_view rest(*out);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (record.empty()) continue;
    size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return Fail(fmt::format("unexpected git index record {}", Quote(record)));
    std::vector<std::string> fields = support::text::Fields(record.substr(0, tab));
    if (fields.size() != 3 || fields[2] != "0") {
      return Fail(fmt::format("vendor index contains an unresolved stage: {}", Quote(record)));
    }
    std::string_view name = record.substr(tab + 1);
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    if (name == MarkerName) continue;
    auto oid = decodeObjectID(fields[1]);
    if (!oid) return Fail(oid.error());
    t.add(support::path::Clean(name), fields[0], *oid);
  }
  return t.id();
}

Status extractArchive(const Manager& m, std::string_view tar, const std::string& dest) {
  auto reader = support::archive::Reader::OpenMemory(tar);
  if (!reader) return Fail(reader.error());
  return extractEntries(m, *reader, dest);
}

Status extractEntries(const Manager& m, support::archive::Reader& reader, const std::string& dest) {
  if (auto st = support::MkdirAll(dest, 0755, ModeRule::Exact); !st) return st;
  for (;;) {
    auto next = reader.Next();
    if (!next) return Fail(next.error());
    if (!*next) return {};
    const support::archive::Entry& e = **next;
    std::string clean = support::path::Clean(e.name);
    if (clean.starts_with("/") || clean == ".." || clean.starts_with("../")) {
      return Fail(fmt::format("archive entry escapes destination: {}", Quote(e.name)));
    }
    if (auto st = gitx::CheckEntryName(clean); !st) return st;
    using support::archive::EntryType;
    if (e.type != EntryType::Regular && e.type != EntryType::Symlink && e.type != EntryType::Directory) continue;
    if (auto st = checkNoLinkAbove(dest, clean, e.name); !st) return st;
    std::string out = support::path::Join(dest, clean);

    if (e.type == EntryType::Directory) {
      if (auto st = support::MkdirAll(out, 0755, ModeRule::Exact); !st) return st;
      continue;
    }
    if (auto st = support::MkdirAll(support::path::Dir(out), 0755, ModeRule::Exact); !st) return st;
    if (e.type == EntryType::Regular) {
      const mode_t mode = (e.mode & 0111) != 0 ? 0755 : 0644;
      if (auto st = writeEntry(reader, out, mode); !st) return st;
      continue;
    }
    Status linked;
    if (m.Symlink) {
      linked = m.Symlink(e.linkTarget, out);
    } else if (::symlink(e.linkTarget.c_str(), out.c_str()) != 0) {
      // The error names both paths: "symlink TARGET LINK: reason".
      Error cause = support::PathError("symlink", out, errno);
      linked = Fail(Error::WithCause(fmt::format("symlink {} {}: {}", e.linkTarget, out, cause.Cause()->Text()),
                                     *cause.Cause()));
    }
    if (!linked) {
      return Fail(Error::WithCause(fmt::format("copy vendor cannot preserve symlink {}: {}; enable symlink "
                                               "privileges or use --vendor submodule",
                                               e.name, linked.error().Text()),
                                   linked.error()));
    }
  }
}

}  // namespace modpact::vendor::detail
