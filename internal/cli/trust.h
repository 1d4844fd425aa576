// The trust that the lifecycle commands apply when they lock a commit: the
// signature check of each card a dependency's agents publish, the pinning of
// the keys that signed them, and where the allowed signers of signed
// commits are listed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/a2a/signature.h"
#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::cli {

// One problem of the card checks. Required marks one that breaks what the
// consumer requires (require.cards "signed", require.card-origin, a pinned
// key that changed without being accepted): the lifecycle commands fail on
// it before any file changes instead of warning.
struct TrustProblem {
  support::Error Err;
  bool Required = false;
};

// The pinned keys of a dependency's agents and the problems met on the way,
// in the order they arose.
struct CardKeys {
  std::map<std::string, manifest::LockedCardKey> Keys;  // agent name to key; empty: none
  std::vector<TrustProblem> Problems;
  // Whether a problem is Required, so that the command must fail.
  bool Failed() const;
};

// The Required problems in their order, as one line: their texts joined by
// "; " (a text of several lines made one line as well); each problem stays
// reachable.
support::Error requiredProblems(const CardKeys& keys);

// cardVerifyOptions are the options of an agent's card check: the root and
// the card URL as given, and the agent's trust block's key sets, keys and
// jwks-max-age (a duration; absent or unreadable gives zero, read as 24
// hours).
a2a::VerifyOptions cardVerifyOptions(const support::Context& ctx, std::string_view root, bool offline,
                                     std::string_view cardURL, const manifest::Agent& agent);

// inspectCardTrust checks the snapshot (in cardsFolder) of every agent of the
// dependency's manifest that has a card: its signatures when the agent's
// trust or the consumer's require asks for them, pinning the key that
// verified with the commit being locked as first seen, and its origins.
// Each snapshot is decoded once, for both checks; decoded holds, by agent
// name, those that the caller decoded already (a2a::Snapshot's Cards), which
// are not read again. A snapshot that does not decode is one problem, where
// either check would have counted. Every problem names its agent; nothing
// stops the inspection.
CardKeys inspectCardTrust(const support::Context& ctx, const manifest::Manifest& dependency,
                          std::string_view cardsFolder, std::string_view root,
                          std::string_view gitURL, std::string_view commit,
                          const std::optional<manifest::Require>& require,
                          const std::map<std::string, a2a::DecodedCard>& decoded = {});

// reconcileCardKeys merges newly seen keys into the pinned ones: pins of
// agents not seen stay; a new agent's key is taken as seen; the same kid
// and thumbprint keep the pin's first-seen and extension keys, accepted or
// not; another key is taken as seen with accept, and otherwise leaves the
// pin and is a Required problem.
CardKeys reconcileCardKeys(const std::map<std::string, manifest::LockedCardKey>& pinned,
                           const std::map<std::string, manifest::LockedCardKey>& seen, bool accept);

// repositoryRelativeFile gives the absolute path of the allowed-signers
// file that require.signers names, which must lie inside the root also
// after symbolic links are followed (the path given back is not resolved).
support::Result<std::string> repositoryRelativeFile(std::string_view root, std::string_view signers);

}  // namespace modpact::cli
