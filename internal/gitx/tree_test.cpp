// Object and tree identifiers computed locally, against values Git gives.
#include "internal/gitx/tree.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace modpact::gitx {
namespace {

// The blob and tree identifiers are checked against fixed values that Git gives for the same
// input.
TEST(TreeTest, ObjectsAreHashedAsGitDoes) {
  EXPECT_EQ(hexID(gitObjectID("blob", "hello\n")), "ce013625030ba8dba906f756967f9e9ca394464a");
  EXPECT_EQ(hexID(gitObjectID("blob", "")), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(SurfaceTree().id(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");

  SurfaceTree t;
  ObjectID oid = gitObjectID("blob", "x");
  // Adding "lib/x" makes a subtree entry "lib" with mode 40000, as the expected order shows.
  for (const char* name : {"lib0", "lib/x", "lib.c", "lib-a"}) t.add(name, "100644", oid);
  std::string body = t.body();
  std::vector<std::string> order;
  for (size_t at = 0; at < body.size();) {
    size_t space = body.find(' ', at), nul = body.find('\0', at);
    order.push_back(body.substr(at, space - at) + " " + body.substr(space + 1, nul - space - 1));
    // Each entry is "mode name", a NUL, then the 20-byte binary id, so the next entry starts 21
    // bytes past the NUL.
    at = nul + 1 + 20;
  }
  // A subtree sorts as if its name ended in '/': since '-' < '.' < '/' < '0', "lib" falls between
  // "lib.c" and "lib0".
  EXPECT_EQ(order, (std::vector<std::string>{"100644 lib-a", "100644 lib.c", "40000 lib", "100644 lib0"}));
}

}  // namespace
}  // namespace modpact::gitx
