// The commit signature requirement of the lifecycle commands: a dependency
// whose require.commits is "signed" is locked only at a commit (or tag)
// signed by a key that the consumer's own allowed-signers file lists.
#pragma once

#include <memory>
#include <string>

#include "internal/fetch/fetch.h"
#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::cli {

// The commit signature requirement of one fetched dependency: the word the
// lock records in its verified, "signed", "skipped" (skip waives the check)
// or empty (nothing is required, and git does not run). The kind is that
// of the ref resolution, or empty to take "tag" for a fetched tag ref and
// "commit" otherwise; the check runs git through the runner within the
// context and works in scratch/signature; the allowed-signers file is the
// root's. Every failure is opened by the dependency's id.
support::Result<std::string> verifyCommitTrust(const support::Context& ctx, const std::shared_ptr<gitx::Runner>& runner,
                                               const std::string& root, const std::string& kind, bool skip,
                                               const std::string& scratch, const manifest::Dependency& dep,
                                               const fetch::FetchedFile& fetched);

}  // namespace modpact::cli
