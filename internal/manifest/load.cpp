#include "internal/manifest/load.h"

#include <string>

#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest {

support::Result<std::string> ReadFile(std::string_view path) { return support::ReadFileLimited(path, MaxFileBytes); }

support::Result<Manifest> Load(std::string_view path) {
  auto bytes = ReadFile(path);
  if (!bytes) return support::Fail(bytes.error());
  return Parse(*bytes);
}

support::Result<Manifest> Parse(std::string_view bytes) {
  auto doc = support::yaml::Parse(bytes);
  if (!doc) return support::Fail(doc.error());
  return FromDocument(**doc);
}

support::Result<Manifest> FromDocument(const support::yaml::Node& doc) {
  Manifest m;
  if (auto st = Decode(doc, m); !st) return support::Fail(st.error());
  if (auto st = Validate(m); !st) return support::Fail(st.error());
  return m;
}

}  // namespace modpact::manifest
