#include "internal/manifest/records.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace modpact::manifest {

// Each pattern is compiled on first use, once per process (RE2 objects are
// safe to share between threads). The patterns are anchored at both ends, so
// a partial match is a whole one; "$" in RE2 matches only at the
// very end of the text.
// The id rule is checked by hand, as it is the check that a large manifest
// makes once per dependency; the tests hold it to IDPattern.
bool MatchID(std::string_view text) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (text.empty() || text.size() > 64 || !alnum(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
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
