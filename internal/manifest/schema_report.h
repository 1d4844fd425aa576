// Which schema a manifest or lock file declares and which optional parts of
// the format it uses, read from the YAML tree so that extension keys and
// their contents count too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"

namespace modpact::manifest {

struct SchemaReportResult {
  int64_t Schema = 0;  // the declared schema; 0 when the file has none
  // Key paths beyond the baseline of every schema-1 file, in byte order:
  // keys joined by ".", "[]" for any list item and, in a lock,
  // "dependencies{}" for any dependency entry.
  std::vector<std::string> Features;
};

// SchemaReport reads the file's bytes as a lock (isLock) or a manifest. A
// YAML error comes back as it is; a document whose top node is not a
// mapping gives "document: must be an object"; a schema value that is not
// an integer gives "schema: " and the decoder's error.
support::Result<SchemaReportResult> SchemaReport(std::string_view bytes, bool isLock);

}  // namespace modpact::manifest
