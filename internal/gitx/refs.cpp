/*
 * Resolves a ref of a remote Git repository to a commit with at most one "git ls-remote" run
 * through a Runner, and checks and normalizes Git URLs. ResolveDetailed calls CheckURL first, then
 * picks a path by the form of the ref. Each path that runs git builds its arguments with lsRemote,
 * turns the output into a name-to-commit map with parseRemote, and reads that map with lookup or
 * peeledOrOwn. NormalizeURL stands apart from the rest.
 */
#include "internal/gitx/refs.h"

#include <map>
#include <optional>
#include <vector>

#include "internal/gitx/detail.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {
namespace {

using Listing = std::map<std::string, std::string>;

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kPeeled = "^{}";

// Exactly 40 hexadecimal digits, in either case. A string of 39 or 41 digits fails here, and
// ResolveDetailed then treats it as a short ref name.
bool isCommit(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Splits on newlines and keeps empty pieces. "a\nb" gives two views, "" gives one empty view, and
// a trailing newline gives an empty last view.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    s.remove_prefix(nl + 1);
  }
}

// The ref names of a listing mapped to their commits; a peeled entry keeps
// its "^{}", and a later line for a name replaces an earlier one.
Listing parseRemote(std::string_view out) {
  Listing refs;
  for (std::string_view line : lines(support::text::TrimSpace(out))) {
    std::vector<std::string> f = support::text::Fields(line);
    // Only two-field "<hash> <name>" lines count, so the three-field "ref: <target> HEAD" line of
    // a --symref listing is skipped. Hashes are lowered, so commits taken from a listing are lower
    // case.
    if (f.size() == 2 && isCommit(f[0])) refs[f[1]] = support::text::LowerASCII(f[0]);
  }
  return refs;
}

// The symbolic target that a "--symref" listing names for the ref, or empty.
std::string parseRemoteSymref(std::string_view out, std::string_view name) {
  for (std::string_view line : lines(support::text::TrimSpace(out))) {
    std::vector<std::string> f = support::text::Fields(line);
    // Matches a --symref line such as "ref: refs/heads/main HEAD" and gives its middle field as
    // the target.
    if (f.size() == 3 && f[0] == "ref:" && f[2] == name) return f[1];
  }
  return "";
}

std::optional<std::string> lookup(const Listing& refs, const std::string& name) {
  auto it = refs.find(name);
  if (it == refs.end()) return std::nullopt;
  return it->second;
}

// The commit an annotated tag points at, else the ref's own commit.
std::optional<std::string> peeledOrOwn(const Listing& refs, const std::string& name) {
  // A listed "refs/tags/v1^{}" is the commit an annotated tag points at, so it is preferred over
  // the tag object's own id listed under "refs/tags/v1".
  if (auto c = lookup(refs, name + std::string(kPeeled))) return c;
  return lookup(refs, name);
}

Error notFound(const std::string& ref, const std::string& url) {
  return support::Errorf("ref {} was not found at {}", support::text::Quote(ref), url);
}

// The listing of one ls-remote of the URL; "--" keeps git from reading the
// URL as an option.
Result<std::string> lsRemote(const Context& ctx, const Runner& git, bool symref, const std::string& url,
                             const std::vector<std::string>& patterns) {
  std::vector<std::string> args{"ls-remote"};
  if (symref) args.push_back("--symref");
  args.push_back("--");
  args.push_back(url);
  args.insert(args.end(), patterns.begin(), patterns.end());
  // No working folder and no standard input are given, so the URL alone names what is listed.
  return git.Run(ctx, "", std::nullopt, args);
}

}  // namespace

support::Status CheckURL(std::string_view url) {
  // Tested on the URL as given, before any trimming, so "--upload-pack=..." is refused here.
  if (url.starts_with("-")) {
    return support::Fail(support::Errorf("git URL {} begins with \"-\" and would be read as a git option",
                                         support::text::Quote(url)));
  }
  // "ext::" runs the command that follows it, and "fd::" talks over the
  // descriptors of the git process: neither reaches a repository.
  const std::string lower = support::text::LowerASCII(support::text::TrimSpace(url));
  for (std::string_view transport : {"ext", "fd"}) {
    if (lower.starts_with(std::string(transport) + "::")) {
      return support::Fail(support::Errorf("git URL {} uses the {}:: transport, which modpact does not allow",
                                           support::text::Quote(url), transport));
    }
  }
  return {};
}

Result<ResolvedRef> ResolveDetailed(const Context& ctx, const Runner& git, const std::string& url,
                                    const std::string& ref) {
  // Runs before every path, the pinned one included, so a refused URL fails even when no git run
  // would follow.
  if (auto ok = CheckURL(url); !ok) return support::Fail(ok.error());

  // A full commit needs no remote. Commit is lowered, but Ref keeps the text as passed, so an
  // upper-case hash stays upper case in Ref.
  if (isCommit(ref)) return ResolvedRef{support::text::LowerASCII(ref), ref, "pinned", false};

  if (ref.empty() || ref == "HEAD") {
    // --symref adds a line naming HEAD's target. A detached HEAD has no such line, and an empty
    // repository lists no HEAD at all, which leads to the "remote HEAD was not found" error.
    auto out = lsRemote(ctx, git, /*symref=*/true, url, {"HEAD"});
    if (!out) return support::Fail(out.error());
    auto commit = lookup(parseRemote(*out), "HEAD");
    if (!commit) return support::Fail(support::Errorf("remote HEAD was not found at {}", url));
    std::string target = parseRemoteSymref(*out, "HEAD");
    if (target.empty()) return ResolvedRef{*commit, "HEAD", "head", false};
    // A target of "refs/heads/main" gives kind "branch"; a HEAD aimed at "refs/custom/x" gives
    // "ref".
    return ResolvedRef{*commit, target, target.starts_with(kHeads) ? "branch" : "ref", false};
  }

  if (ref.starts_with("refs/")) {
    std::vector<std::string> patterns{ref};
    // A tag pattern also asks for its peeled line, so an annotated tag resolves to the commit it
    // points at.
    if (ref.starts_with(detail::kTags)) patterns.push_back(ref + std::string(kPeeled));
    auto out = lsRemote(ctx, git, /*symref=*/false, url, patterns);
    if (!out) return support::Fail(out.error());
    // lookup matches the exact name only, so any other ref the listing holds is ignored.
    auto commit = peeledOrOwn(parseRemote(*out), ref);
    if (!commit) return support::Fail(notFound(ref, url));
    std::string kind = ref.starts_with(detail::kTags) ? "tag" : ref.starts_with(kHeads) ? "branch" : "ref";
    return ResolvedRef{*commit, ref, kind, false};
  }

  std::string tag = std::string(detail::kTags) + ref;
  std::string branch = std::string(kHeads) + ref;
  // A single run lists the tag, its peeled form and the branch, so both candidates are decided
  // from the same listing.
  auto out = lsRemote(ctx, git, /*symref=*/false, url, {tag, tag + std::string(kPeeled), branch});
  if (!out) return support::Fail(out.error());
  Listing refs = parseRemote(*out);
  auto branchCommit = lookup(refs, branch);
  // The tag wins, and Ambiguous records that a branch of the same name also exists. For example,
  // "same" gives refs/tags/same with Ambiguous true.
  if (auto tagCommit = peeledOrOwn(refs, tag)) {
    return ResolvedRef{*tagCommit, tag, "tag", branchCommit.has_value()};
  }
  if (branchCommit) return ResolvedRef{*branchCommit, branch, "branch", false};
  return support::Fail(notFound(ref, url));
}

std::string NormalizeURL(std::string_view url) {
  // The prefix goes before the trimming, so a blank in front keeps it.
  if (url.starts_with("git+")) url.remove_prefix(4);
  std::string_view s = support::text::TrimSpace(url);
  std::string out;
  // Handles the scp-like form, where the first colon becomes a slash: "git@Forge:Team/Lib.git"
  // becomes "Forge/Team/Lib.git". Without a colon, as in "git@forge", the whole text stays.
  if (s.starts_with("git@")) {
    std::string_view rest = s.substr(4);
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      out = std::string(rest.substr(0, colon)) + "/" + std::string(rest.substr(colon + 1));
    } else {
      out = std::string(s);
    }
  } else if (size_t scheme = s.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = s.substr(scheme + 3);
    // Only a "git@" user is dropped after the scheme. "user@forge/..." keeps its user, and ports,
    // queries and fragments stay.
    if (rest.starts_with("git@")) rest.remove_prefix(4);
    out = std::string(rest);
  } else {
    out = std::string(s);
  }
  // One slash and then ".git" are stripped, in that order. "lib.git/" gives "lib", but "lib.git//"
  // gives "lib.git/".
  if (out.ends_with("/")) out.pop_back();
  if (out.ends_with(".git")) out.resize(out.size() - 4);
  // Lowering comes last, so two normal forms compare without regard to case; "" gives "".
  return support::text::LowerASCII(out);
}

}  // namespace modpact::gitx
