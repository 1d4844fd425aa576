// A file that cannot be deleted, for the tests of what a removal that fails
// part of the way leaves.
#pragma once

#include <string>

namespace modpact::testkit {

// Makes the file at path impossible to delete while the object lives, and
// deletable again when it goes, wherever it was moved meanwhile: for an
// ordinary user its folder becomes read-only; for root, whom modes do not
// stop, the file becomes immutable (chattr +i). Works is false where
// neither can be had (a file system without the flag), and a test then
// skips.
class Undeletable {
 public:
  explicit Undeletable(const std::string& path);
  ~Undeletable();
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  bool Works() const { return works_; }

 private:
  int fd_ = -1;  // the file (root) or its folder, reached however it moves
  bool works_ = false;
};

}  // namespace modpact::testkit
