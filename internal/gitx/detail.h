// The helpers behind VerifySignedObject, visible to the package's own code
// and tests only.
#pragma once

#include <string>
#include <string_view>

namespace modpact::gitx::detail {

// The status word of git's one-letter signature status ("G" gives "good",
// "U" "untrusted", ...); any other letter, or none, gives "rejected".
std::string signatureStatus(std::string_view letter);
// The reason of a rejection as one line: "%s %s (signer %s, fingerprint %s)"
// with the status's reason text, the key, the signer and the fingerprint.
std::string signatureReason(std::string_view status, std::string_view signer, std::string_view key,
                            std::string_view fingerprint);

}  // namespace modpact::gitx::detail
