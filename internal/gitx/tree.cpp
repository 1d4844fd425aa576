/*
 * Computes Git object identifiers locally with OpenSSL's SHA-1: ObjectHasher hashes a "<type>
 * <size>\0" header and then the body, and gitObjectID does this in one call. SurfaceTree builds
 * nested folders from slash-separated paths, and body() serialises one folder's entries in Git's
 * order. Each sub-folder's identifier is computed recursively by hashing its own body, so id() of
 * the top folder depends on every file below it.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "internal/gitx/tree.h"

namespace modpact::gitx {
namespace {

// One entry while a tree body is written.
struct TreeItem {
  std::string name;
  std::string mode;  // as in SurfaceEntry, or "40000" for a sub-tree
  ObjectID oid{};
  bool dir = false;
};

}  // namespace


// Keeps the OpenSSL context behind a pointer so that the header needs no OpenSSL include.
struct ObjectHasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

ObjectHasher::ObjectHasher(std::string_view type, uint64_t size) : p_(std::make_unique<Impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  // Without a digest context nothing sensible can be computed; this only
  // happens when memory is exhausted.
  if (p_->ctx == nullptr || EVP_DigestInit_ex(p_->ctx, EVP_sha1(), nullptr) != 1) std::abort();
  // The header is hashed before any body bytes, for example "blob 6\0" for a six-byte body, which
  // is why the size must be known up front.
  std::string header = fmt::format("{} {}", type, size);
  header.push_back('\0');
  update(header);
}

ObjectHasher::~ObjectHasher() {
  if (p_ && p_->ctx != nullptr) EVP_MD_CTX_free(p_->ctx);
}

void ObjectHasher::update(std::string_view chunk) {
  if (!chunk.empty()) EVP_DigestUpdate(p_->ctx, chunk.data(), chunk.size());
}

// SHA-1 produces 20 bytes, exactly the size of ObjectID, so the digest fills the array.
ObjectID ObjectHasher::final() {
  ObjectID out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(p_->ctx, out.data(), &n);
  return out;
}

ObjectID gitObjectID(std::string_view type, std::string_view body) {
  ObjectHasher h(type, body.size());
  h.update(body);
  return h.final();
}

std::string hexID(const ObjectID& oid) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(oid.size() * 2);
  for (unsigned char b : oid) {
    // The high nibble comes first: byte 0xa5 becomes "a5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

// For "a/b/c.txt", folders "a" and "a/b" are created if missing and "c.txt" goes into b's files;
// adding the same path again replaces the earlier entry.
void SurfaceTree::add(std::string_view path, std::string mode, const ObjectID& oid) {
  SurfaceTree* t = this;
  for (;;) {
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) break;
    auto& sub = t->dirs[std::string(path.substr(0, slash))];
    if (!sub) sub = std::make_unique<SurfaceTree>();
    t = sub.get();
    path.remove_prefix(slash + 1);
  }
  t->files[std::string(path)] = SurfaceEntry{std::move(mode), oid};
}

std::string SurfaceTree::body() const {
  std::vector<TreeItem> items;
  items.reserve(files.size() + dirs.size());
  for (const auto& [name, e] : files) items.push_back(TreeItem{name, e.mode, e.oid, false});
  // Each sub-tree's identifier is the hash of its own body, computed recursively here.
  for (const auto& [name, sub] : dirs) items.push_back(TreeItem{name, "40000", gitObjectID("tree", sub->body()), true});
  // Git orders a sub-tree as if its name ended with "/": lib.c, lib/, lib0.
  auto key = [](const TreeItem& i) { return i.dir ? i.name + "/" : i.name; };
  std::sort(items.begin(), items.end(), [&](const TreeItem& a, const TreeItem& b) { return key(a) < key(b); });
  std::string out;
  for (const auto& i : items) {
    // Each entry is written as "<mode> <name>\0" followed by the 20 raw bytes of the identifier,
    // not its hex form.
    out += i.mode;
    out += ' ';
    out += i.name;
    out.push_back('\0');
    out.append(reinterpret_cast<const char*>(i.oid.data()), i.oid.size());
  }
  return out;
}

std::string SurfaceTree::id() const { return hexID(gitObjectID("tree", body())); }

}  // namespace modpact::gitx
