#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <unordered_set>

#include "internal/fetch/detail.h"
#include "internal/gitx/archive.h"
#include "internal/gitx/refs.h"
#include "internal/gitx/tree.h"
#include "internal/support/archive/archive.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::fetch {

using support::Fail;
using support::Status;
namespace archivefmt = support::archive;

namespace detail {
namespace {

// The entry's name relative to the surface path, or nullopt for an entry
// outside it (git archive lists the folders that lead to a path too).
std::optional<std::string> relativeName(const std::string& name, const std::string& surfacePath) {
  std::string rel;
  if (surfacePath == ".") {
    rel = name;
  } else if (name == surfacePath) {
    rel = "";
  } else if (name.size() > surfacePath.size() && name.starts_with(surfacePath) && name[surfacePath.size()] == '/') {
    rel = name.substr(surfacePath.size() + 1);
  } else {
    return std::nullopt;
  }
  if (rel.starts_with("/")) rel.erase(0, 1);
  return rel;
}

// Writes one regular file's content to path while hashing it as a blob.
Result<gitx::ObjectID> writeAndHash(archivefmt::Reader& reader, const archivefmt::Entry& entry,
                                    const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(support::PathError("open", path, errno));
  gitx::ObjectHasher hasher("blob", static_cast<uint64_t>(entry.size));
  int64_t total = 0;
  Status st = reader.ReadChunks(kSurfaceFileLimit, [&](std::string_view chunk) -> Status {
    hasher.update(chunk);
    total += static_cast<int64_t>(chunk.size());
    if (int err = support::WriteAll(fd, chunk); err != 0) return Fail(support::PathError("write", path, err));
    return {};
  });
  int closeErr = ::close(fd) != 0 ? errno : 0;
  if (!st) return Fail(st.error());
  if (closeErr != 0) return Fail(support::PathError("close", path, closeErr));
  // The header of the blob was hashed with the declared size, so other
  // content would give a wrong identifier.
  if (total != entry.size) {
    return Fail(fmt::format("archive entry {} holds {} bytes, not the {} it declares",
                            support::text::Quote(entry.name), total, entry.size));
  }
  return hasher.final();
}

bool isExecutable(uint32_t mode) { return (mode & 0111) != 0; }

// The body of extractSurfaceArchive, which removes what this left in dest
// when it fails.
Result<Extracted> extractInto(std::string_view tar, const std::string& surfacePath, const std::string& dest,
                              EmptyFolders folders) {
  if (auto st = support::RemoveAll(dest); !st) return Fail(st.error());
  if (auto st = support::MkdirAll(dest); !st) return Fail(st.error());
  std::string sp = support::path::Clean(surfacePath);

  auto reader = archivefmt::Reader::OpenMemory(tar);
  if (!reader) return Fail(reader.error());

  Extracted out;
  gitx::SurfaceTree tree;
  std::unordered_set<std::string> made;     // folders created under dest
  std::set<std::string> folderEntries;       // folders the archive lists
  std::unordered_set<std::string> holders;   // folders with something under them
  auto ensureDir = [&](const std::string& rel) -> Status {
    if (rel.empty() || made.contains(rel)) return {};
    if (auto st = support::MkdirAll(dest + "/" + rel); !st) return st;
    made.insert(rel);
    return {};
  };

  for (;;) {
    auto next = reader->Next();
    if (!next) return Fail(next.error());
    if (!*next) break;
    const archivefmt::Entry& e = **next;
    // The global header that git archive writes first, which carries the
    // commit, is consumed by the reader: every entry here is content, a
    // file named "pax_global_header" too.
    std::string name = support::path::Clean(e.name);
    auto relOpt = relativeName(name, sp);
    if (!relOpt) continue;
    const std::string& rel = *relOpt;
    if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) continue;
    if (auto st = gitx::CheckEntryName(name); !st) return Fail(st.error());

    for (std::string up = support::path::Dir(rel); up != "." && up != "/"; up = support::path::Dir(up)) {
      if (!holders.insert(up).second) break;  // its own parents are marked already
    }

    switch (e.type) {
      case archivefmt::EntryType::Directory: {
        if (auto st = ensureDir(rel); !st) return Fail(st.error());
        folderEntries.insert(rel);
        break;
      }
      case archivefmt::EntryType::Symlink:
        // Hashed as Git stores a link (the target is the blob) but never
        // written: a link from another repository could point anywhere.
        tree.add(rel, "120000", gitx::gitObjectID("blob", e.linkTarget));
        break;
      case archivefmt::EntryType::Regular: {
        std::string parent = support::path::Dir(rel);
        if (parent != ".") {
          if (auto st = ensureDir(parent); !st) return Fail(st.error());
        }
        auto oid = writeAndHash(*reader, e, dest + "/" + rel);
        if (!oid) return Fail(oid.error());
        tree.add(rel, isExecutable(e.mode) ? "100755" : "100644", *oid);
        out.files.push_back(rel);
        break;
      }
      default:
        break;  // devices, pipes, sockets and hard links are not Git content
    }
  }

  if (out.files.empty()) return Fail(fmt::format("surface {} is empty", sp));
  if (folders == EmptyFolders::Refuse) {
    for (const auto& f : folderEntries) {
      if (!holders.contains(f)) {
        return Fail(fmt::format("surface {} holds {} with nothing in it (a submodule), which an archive cannot represent",
                                sp, support::text::Quote(f)));
      }
    }
  }
  out.tree = "tree:" + tree.id();
  return out;
}

}  // namespace

Result<Extracted> extractSurfaceArchive(std::string_view tar, const std::string& surfacePath,
                                        const std::string& dest, EmptyFolders folders) {
  auto out = extractInto(tar, surfacePath, dest, folders);
  if (!out) (void)support::RemoveAll(dest);
  return out;
}

Result<std::string> gitTreeID(const Fetcher& f, const Context& ctx, const std::string& commit,
                              const std::string& surfacePath, const std::string& clone) {
  // "<commit>:." names no object; the root folder is the commit's own tree.
  if (surfacePath == ".") {
    auto id = f.Runner->Run(ctx, clone, std::nullopt, {"rev-parse", commit + "^{tree}"});
    if (!id) return Fail(id.error());
    return "tree:" + std::string(support::text::TrimSpace(*id));
  }
  // The entry of the path itself, "<mode> <type> <id>\t<path>" and a zero
  // byte, which tells a folder from a file; the path is taken as it is.
  auto entry = f.Runner->Run(ctx, clone, std::nullopt,
                             {"--literal-pathspecs", "ls-tree", "-z", "--full-tree", commit, "--", surfacePath});
  if (!entry) return Fail(entry.error());
  std::string_view line = *entry;
  line = line.substr(0, line.find('\0'));
  size_t tab = line.find('\t');
  std::vector<std::string> fields = support::text::Fields(line.substr(0, tab));
  if (tab == std::string_view::npos || line.substr(tab + 1) != surfacePath || fields.size() != 3) {
    return Fail(fmt::format("surface {} is not in the commit", surfacePath));
  }
  if (fields[1] != "tree") return Fail(fmt::format("surface {} is empty", surfacePath));
  return "tree:" + fields[2];
}

Result<Extracted> surfaceCheckout(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                  const std::string& commit, bool sparse, const std::string& surfacePath,
                                  const std::string& dest, const std::string& cloneDir) {
  if (sparse) {
    // A clone that the tree identifier was taken from in this same call is
    // used as it is. Nothing is checked out: the archive of the surface's
    // own tree below fetches the contents of its files, and only theirs, in
    // one batch.
    if (auto st = bloblessClone(f, ctx, gitURL, commit, cloneDir, Reuse::Kept); !st) return Fail(st.error());
  } else {
    if (auto st = support::RemoveAll(cloneDir); !st) return Fail(st.error());
    if (auto st = support::MkdirAll(support::path::Dir(cloneDir)); !st) return Fail(st.error());
    if (auto r = f.Runner->Run(ctx, "", std::nullopt, {"clone", "--depth=1", "--no-checkout", "--", gitURL, cloneDir});
        !r) {
      return Fail(r.error());
    }
    if (auto r = f.Runner->Run(ctx, cloneDir, std::nullopt, {"fetch", "--depth=1", "origin", commit}); !r) {
      return Fail(r.error());
    }
  }
  auto tree = gitTreeID(f, ctx, commit, surfacePath, cloneDir);
  if (!tree) return Fail(tree.error());

  // The repository's attributes must not change the bytes that the archive
  // gives: the surface holds what the tree does.
  if (auto st = gitx::WriteFaithfulAttributes(support::path::Join(cloneDir, ".git")); !st) return Fail(st.error());
  // The archive is made of the surface's tree, its entries named as in the
  // commit's: an archive of the commit limited to the path would first
  // fetch the contents of every file of the commit into a clone without
  // them.
  std::vector<std::string> archive = {"-c", "core.autocrlf=false", "archive", "--format=tar"};
  if (surfacePath == ".") {
    archive.push_back(commit);
  } else {
    archive.push_back("--prefix=" + surfacePath + "/");
    archive.push_back(commit + ":" + surfacePath);
  }
  auto tar = f.Runner->Run(ctx, cloneDir, std::nullopt, archive);
  if (!tar) return Fail(tar.error());
  // Git's identifier counts; the one computed from the archive is set aside.
  auto ex = extractSurfaceArchive(*tar, surfacePath, dest, EmptyFolders::Allow);
  if (!ex) return Fail(ex.error());
  ex->tree = *tree;
  return ex;
}

}  // namespace detail

Result<SurfaceResult> Fetcher::Surface(const Context& ctx, const std::string& gitURL, const std::string& commit,
                                       const std::string& depPath, const std::string& surfaceDir,
                                       const std::string& destDir, const std::string& workDir) const {
  if (!Runner) return Fail("fetch: runner is required");
  if (destDir.empty()) return Fail("fetch surface: destination folder is required");
  if (workDir.empty()) return Fail("fetch surface: work folder is required");
  std::string sp = support::path::Clean(support::path::Join(depPath, surfaceDir));
  if (auto st = gitx::CheckURL(gitURL); !st) return Fail(st.error());
  if (auto st = detail::checkOperand("commit", commit); !st) return Fail(st.error());
  if (auto st = detail::checkOperand("path", sp); !st) return Fail(st.error());

  // The identifier is always Git's own: the dependency's attributes make an
  // archive hold other bytes than the tree (export-ignore, export-subst,
  // line endings, also from a ".gitattributes" above the surface), so the
  // tree comes from a clone without file contents, which holds every tree
  // of the commit. The remote's archive serves the files only when its
  // entries hash to that same tree.
  const Strategy only = OnlyStrategy;
  auto tries = [&](Strategy s) { return only == Strategy::Any || only == s; };
  const std::string src = support::path::Join(workDir, ".surface-src");
  if (tries(Strategy::Archive) || tries(Strategy::Sparse)) {
    if (auto st = detail::bloblessClone(*this, ctx, gitURL, commit, src, detail::Reuse::Never); !st) {
      if (only != Strategy::Any) return Fail(st.error());
    } else if (auto tree = detail::gitTreeID(*this, ctx, commit, sp, src); !tree) {
      if (only != Strategy::Any) return Fail(tree.error());
    } else {
      if (tries(Strategy::Archive)) {
        // The commit is archived directly; there is no ref that could move.
        auto tar = Runner->Run(ctx, "", std::nullopt,
                               {"-c", "core.autocrlf=false", "archive", "--format=tar", "--remote=" + gitURL,
                                commit, "--", sp});
        Result<detail::Extracted> ex = Fail(Error());
        if (tar) {
          ex = detail::extractSurfaceArchive(*tar, sp, destDir);
        } else {
          ex = Fail(tar.error());
        }
        if (ex && ex->tree == *tree) return SurfaceResult{std::move(ex->files), std::move(ex->tree), "archive"};
        if (only == Strategy::Archive) {
          if (!ex) return Fail(ex.error());
          return Fail(fmt::format("the archive of {} holds tree {}, not Git's {}", sp, ex->tree, *tree));
        }
      }
      if (tries(Strategy::Sparse)) {
        auto ex = detail::surfaceCheckout(*this, ctx, gitURL, commit, true, sp, destDir, src);
        if (ex) return SurfaceResult{std::move(ex->files), std::move(ex->tree), "sparse"};
        if (only == Strategy::Sparse) return Fail(ex.error());
      }
    }
  }
  auto ex = detail::surfaceCheckout(*this, ctx, gitURL, commit, false, sp, destDir,
                                    support::path::Join(workDir, ".surface-shallow"));
  if (!ex) {
    if (only == Strategy::Shallow) return Fail(ex.error());
    return Fail(Error::Wrap("fetch surface: archive, sparse, and shallow strategies failed", ex.error()));
  }
  return SurfaceResult{std::move(ex->files), std::move(ex->tree), "shallow"};
}

}  // namespace modpact::fetch
