// The strategies and the tree hashing behind Fetcher, visible to the
// package's own code and tests only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fetch/fetch.h"

namespace modpact::fetch::detail {

using support::Status;

// The read limits of the archive strategy. Content over a limit fails the
// strategy: a shorter file would be locked under the digest of the wrong
// bytes.
inline constexpr int64_t kFileLimit = 2 * 1024 * 1024;     // one fetched file
inline constexpr int64_t kSurfaceFileLimit = 8 * 1024 * 1024;  // each surface file

// A raw 20-byte Git object identifier.
using ObjectID = std::array<unsigned char, 20>;

// gitObjectID is the SHA-1 of "<type> <length>\0" followed by the body, as
// Git names its objects.
ObjectID gitObjectID(std::string_view type, std::string_view body);
std::string hexID(const ObjectID& oid);

// objectHasher computes the same identifier over a body that arrives in
// chunks; the length must be known first because it leads the header.
class objectHasher {
 public:
  objectHasher(std::string_view type, uint64_t size);
  ~objectHasher();
  objectHasher(const objectHasher&) = delete;
  objectHasher& operator=(const objectHasher&) = delete;
  void update(std::string_view chunk);
  ObjectID final();

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

struct surfaceEntry {
  std::string mode;  // "100644", "100755" or "120000"
  ObjectID oid{};
};

// One entry while a tree body is written.
struct item {
  std::string name;
  std::string mode;  // as in surfaceEntry, or "40000" for a sub-tree
  ObjectID oid{};
  bool dir = false;
};

// surfaceTree is one folder of the tree being hashed. Folders without
// entries never appear, as in Git.
class surfaceTree {
 public:
  std::map<std::string, surfaceEntry> files;
  std::map<std::string, std::unique_ptr<surfaceTree>> dirs;

  // add places an entry at the cleaned slash-separated path.
  void add(std::string_view path, std::string mode, const ObjectID& oid);
  // body is the Git tree object's content, entries in Git's order.
  std::string body() const;
  // id is the 40 lower-case hexadecimal digits of the tree's identifier.
  std::string id() const;
};

// What extracting an archived surface gives.
struct extracted {
  std::vector<std::string> files;
  std::string tree;  // "tree:" and 40 hexadecimal digits
};

// Whether a folder entry with nothing under it fails the extraction. Git
// writes a submodule (or an empty tree) that way, and the tree identifier
// computed from the archive would then differ from Git's.
enum class emptyFolders { refuse, allow };

// extractSurfaceArchive writes the regular files under the surface path of
// a tar stream into dest (emptied first) and computes the tree identifier
// from the archived entries.
Result<extracted> extractSurfaceArchive(std::string_view tar, const std::string& surfacePath,
                                        const std::string& dest,
                                        emptyFolders folders = emptyFolders::refuse);

// The archive step: one file of the remote's archive of tree.
Result<std::string> archive(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                            const std::string& tree, const std::string& filePath);
// The checkout strategies for one file.
Result<std::string> sparse(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                           const std::string& commit, const std::string& filePath,
                           const std::string& workDir);
Result<std::string> shallow(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                            const std::string& commit, const std::string& filePath,
                            const std::string& workDir);

// fileAtCommit reads a file at a commit; an empty work folder makes it use a
// temporary folder of its own.
Result<FetchedFile> fileAtCommit(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                 const std::string& commit, const std::string& filePath,
                                 const std::string& workDir);

// surfaceCheckout clones (sparse or not) into cloneDir, fetches the commit,
// extracts the surface from the local archive and takes the tree
// identifier from Git.
Result<extracted> surfaceCheckout(const Fetcher& f, const Context& ctx, const std::string& gitURL,
                                  const std::string& commit, bool sparse, const std::string& surfacePath,
                                  const std::string& dest, const std::string& cloneDir);

// Git reads an operand that begins with "-" as an option, so paths and
// revisions from other repositories that do are refused.
Status checkOperand(std::string_view what, std::string_view operand);

// The file system steps; failures read "mkdir X: reason" and the like.
Status mkdirAll(const std::string& path);  // mode 0755
Status removeAll(const std::string& path);

}  // namespace modpact::fetch::detail
