// Git object identifiers computed locally: the SHA-1 of an object's header
// and body, and the tree object of a set of files, hashed exactly as Git
// hashes them, so that a tree identifier can be had without a clone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace modpact::gitx {

// A raw 20-byte Git object identifier.
using ObjectID = std::array<unsigned char, 20>;

// gitObjectID is the SHA-1 of "<type> <length>\0" followed by the body, as
// Git names its objects.
ObjectID gitObjectID(std::string_view type, std::string_view body);
// The 40 lower-case hexadecimal digits of an identifier.
std::string hexID(const ObjectID& oid);

// ObjectHasher computes the same identifier over a body that arrives in
// chunks; the length must be known first because it leads the header.
class ObjectHasher {
 public:
  ObjectHasher(std::string_view type, uint64_t size);
  ~ObjectHasher();
  ObjectHasher(const ObjectHasher&) = delete;
  ObjectHasher& operator=(const ObjectHasher&) = delete;
  void update(std::string_view chunk);
  ObjectID final();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

struct SurfaceEntry {
  std::string mode;  // "100644", "100755" or "120000"
  ObjectID oid{};
};

// SurfaceTree is one folder of the tree being hashed. Folders without
// entries never appear, as in Git.
class SurfaceTree {
 public:
  std::map<std::string, SurfaceEntry> files;
  std::map<std::string, std::unique_ptr<SurfaceTree>> dirs;

  // add places an entry at the cleaned slash-separated path.
  void add(std::string_view path, std::string mode, const ObjectID& oid);
  // body is the Git tree object's content, entries in Git's order.
  std::string body() const;
  // id is the 40 lower-case hexadecimal digits of the tree's identifier.
  std::string id() const;
};

}  // namespace modpact::gitx
