// Verification of a signed commit or tag of a remote repository against an
// allowed-signers file, with git itself doing the cryptography.
#pragma once

#include <string>
#include <string_view>

#include "internal/gitx/runner.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::gitx {

// VerifySignedObject fetches the one object into the scratch repository
// "signature-repository" inside workDir (fresh for each check) and lets git
// verify its SSH signature against allowedSigners (an absolute path). The
// kind is "tag" or "commit"; a "tag" whose ref begins with "refs/tags/" is
// checked as that signed tag, which must also point at commit, anything else
// as the commit. Only SSH signatures are accepted, since the allowed-signers
// file governs no other format. No error means verified.
support::Status VerifySignedObject(const Context& ctx, const Runner* git, const std::string& url,
                                   const std::string& commit, const std::string& ref,
                                   const std::string& kind, const std::string& allowedSigners,
                                   const std::string& workDir);

}  // namespace modpact::gitx
