// The helpers behind ExecRunner and VerifySignedObject, visible to the
// package's own code and tests only.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace modpact::gitx::detail {

// The namespace of tag refs.
inline constexpr std::string_view kTags = "refs/tags/";

// The variables that tie a git process to one repository, which git itself
// clears before it runs git in another one (the list that
// "git rev-parse --local-env-vars" prints). ExecRunner gives them to no
// child.
inline constexpr std::array<std::string_view, 16> kRepositoryVariables{
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG",         "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",             "GIT_DIR",            "GIT_WORK_TREE",         "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",                   "GIT_INDEX_FILE",     "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",                       "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",
};

// The status word of git's one-letter signature status ("G" gives "good",
// "U" "untrusted", ...); any other letter, or none, gives "rejected".
std::string signatureStatus(std::string_view letter);
// The reason of a rejection as one line: "%s %s (signer %s, fingerprint %s)"
// with the status's reason text, the key, the signer and the fingerprint.
std::string signatureReason(std::string_view status, std::string_view signer, std::string_view key,
                            std::string_view fingerprint);

}  // namespace modpact::gitx::detail
