#include "internal/manifest/records.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace modpact::manifest {

// Each pattern is compiled on first use, once per process (RE2 objects are
// safe to share between threads). The patterns are anchored at both ends, so
// a partial match is a whole one; "$" in RE2 matches only at the
// very end of the text.
bool MatchID(std::string_view text) {
  static const re2::RE2 re{IDPattern};
  return re2::RE2::PartialMatch(text, re);
}

bool MatchCommit(std::string_view text) {
  static const re2::RE2 re{CommitPattern};
  return re2::RE2::PartialMatch(text, re);
}

bool MatchDigest(std::string_view text) {
  static const re2::RE2 re{DigestPattern};
  return re2::RE2::PartialMatch(text, re);
}

bool MatchTreeID(std::string_view text) {
  static const re2::RE2 re{TreeIDPattern};
  return re2::RE2::PartialMatch(text, re);
}

std::string UnsupportedSchemaError::Error() const {
  return fmt::format("schema {} is newer than this tool supports ({}); upgrade modpact", Schema,
                     SupportedSchema);
}

support::Error NewUnsupportedSchemaError(int64_t schema) {
  UnsupportedSchemaError payload(schema);
  std::string text = payload.Error();
  return support::Error::WithPayload(std::move(text), std::move(payload));
}

}  // namespace modpact::manifest
