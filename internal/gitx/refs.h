// Remote ref resolution with "git ls-remote", and the normal form under
// which two Git URLs are taken to name the same repository.
#pragma once

#include <string>
#include <string_view>

#include "internal/gitx/runner.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::gitx {

// The result of ResolveDetailed.
struct ResolvedRef {
  std::string Commit;      // 40 lower-case hexadecimal digits
  std::string Ref;         // full name ("refs/..." or "HEAD"); a pinned commit as passed
  std::string Kind;        // "pinned", "head", "branch", "tag" or "ref"
  bool Ambiguous = false;  // a short name was both a tag and a branch; the tag was taken
};

// ResolveDetailed turns a ref of the remote at url into a commit. The ref
// may be empty or "HEAD" (the remote's HEAD), a 40-digit commit (resolved
// without running git), a full name beginning with "refs/", or a short name
// (a tag wins over a branch of the same name). Errors: "remote HEAD was not
// found at URL", "ref REF was not found at URL" with the ref quoted as
// `text::Quote` does, the runner's error unchanged, or the refusal of CheckURL.
Result<ResolvedRef> ResolveDetailed(const Context& ctx, const Runner& git, const std::string& url,
                                    const std::string& ref);

// CheckURL refuses a Git URL that git would read as an option (one that
// begins with "-", such as "--upload-pack=..."), and one of the "ext::" or
// "fd::" transports, in any letter case (the first runs a command), since
// URLs come from other repositories' manifests. Every gitx operation that takes a URL calls it
// before running git; code that hands a URL to git itself should too.
support::Status CheckURL(std::string_view url);

// NormalizeURL gives the normal form of a Git URL: "git+" dropped, trimmed,
// the scheme and a "git@" user dropped (scp-like "git@host:path" becomes
// "host/path"), one trailing "/" and a trailing ".git" dropped, lower case.
// It never fails.
std::string NormalizeURL(std::string_view url);

}  // namespace modpact::gitx
