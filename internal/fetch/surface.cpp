#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <unordered_set>

#include "internal/fetch/detail.h"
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

}  // namespace

Result<Extracted> extractSurfaceArchive(std::string_view tar, const std::string& surfacePath,
                                        const std::string& dest, EmptyFolders folders) {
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
    std::string name = support::path::Clean(e.name);
    // The global header that git archive writes first carries the commit,
    // not a file.
    if (support::path::Base(name) == "pax_global_header") continue;
    auto relOpt = relativeName(name, sp);
    if (!relOpt) continue;
    const std::string& rel = *relOpt;
    if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) continue;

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

Result<Extracted> surfaceCheckout(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                  const std::string& commit, bool sparse, const std::string& surfacePath,
                                  const std::string& dest, const std::string& cloneDir) {
  if (auto st = support::RemoveAll(cloneDir); !st) return Fail(st.error());
  if (auto st = support::MkdirAll(support::path::Dir(cloneDir)); !st) return Fail(st.error());

  std::vector<std::string> clone = {"clone", "--depth=1", "--no-checkout"};
  if (sparse) {
    clone.push_back("--filter=blob:none");
    clone.push_back("--sparse");
  }
  for (const auto& w : {std::string("--"), gitURL, cloneDir}) clone.push_back(w);
  if (auto r = f.Runner->Run(ctx, "", std::nullopt, clone); !r) return Fail(r.error());
  if (sparse) {
    auto r = f.Runner->Run(ctx, cloneDir, std::nullopt, {"sparse-checkout", "set", "--no-cone", "/" + surfacePath + "/"});
    if (!r) return Fail(r.error());
  }
  if (auto r = f.Runner->Run(ctx, cloneDir, std::nullopt, {"fetch", "--depth=1", "origin", commit}); !r) {
    return Fail(r.error());
  }
  auto tar = f.Runner->Run(ctx, cloneDir, std::nullopt,
                           {"-c", "core.autocrlf=false", "archive", "--format=tar", commit, "--", surfacePath});
  if (!tar) return Fail(tar.error());
  // "<commit>:." names no object; the root folder is the commit's own tree.
  std::string object = surfacePath == "." ? commit + "^{tree}" : commit + ":" + surfacePath;
  auto id = f.Runner->Run(ctx, cloneDir, std::nullopt, {"rev-parse", object});
  if (!id) return Fail(id.error());
  // Git's identifier counts; the one computed from the archive is set aside.
  auto ex = extractSurfaceArchive(*tar, surfacePath, dest, EmptyFolders::Allow);
  if (!ex) return Fail(ex.error());
  ex->tree = "tree:" + std::string(support::text::TrimSpace(*id));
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

  {
    // The commit is archived directly; there is no ref that could move.
    auto tar = Runner->Run(ctx, "", std::nullopt,
                           {"-c", "core.autocrlf=false", "archive", "--format=tar", "--remote=" + gitURL, commit,
                            "--", sp});
    if (tar) {
      auto ex = detail::extractSurfaceArchive(*tar, sp, destDir);
      if (ex) return SurfaceResult{std::move(ex->files), std::move(ex->tree), "archive"};
    }
  }

  if (auto ex = detail::surfaceCheckout(*this, ctx, gitURL, commit, true, sp, destDir,
                                        support::path::Join(workDir, ".surface-src"))) {
    return SurfaceResult{std::move(ex->files), std::move(ex->tree), "sparse"};
  }
  auto ex = detail::surfaceCheckout(*this, ctx, gitURL, commit, false, sp, destDir,
                                    support::path::Join(workDir, ".surface-shallow"));
  if (!ex) return Fail(Error::Wrap("fetch surface: archive, sparse, and shallow strategies failed", ex.error()));
  return SurfaceResult{std::move(ex->files), std::move(ex->tree), "shallow"};
}

}  // namespace modpact::fetch
