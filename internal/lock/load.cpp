/*
 * Reads pactmodule.lock under a project root, treating a missing file as an empty lock.
 */
#include "internal/lock/load.h"

#include "internal/manifest/lock_validate.h"
#include "internal/support/path/path.h"

namespace modpact::lock {

support::Result<manifest::Lock> Load(std::string_view root) {
  auto l = manifest::LoadLock(support::path::Join(root, "pactmodule.lock"));
  // Only NotExist is forgiven; a lock that exists but fails to load returns its error.
  if (!l && l.error().Is(support::ErrorKind::NotExist)) {
    manifest::Lock empty;
    empty.Schema = manifest::SupportedSchema;
    return empty;
  }
  return l;
}

}  // namespace modpact::lock
