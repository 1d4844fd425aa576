#include "internal/gitx/verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "internal/gitx/detail.h"
#include "internal/gitx/refs.h"
#include "internal/support/file.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {
namespace {

struct StatusRow {
  std::string_view letter;
  std::string_view status;
  std::string_view reason;
};

// Git's one-letter signature status, the word for it and the reason text of
// a rejection. "unsigned" is reported as not signed, never with a reason.
constexpr StatusRow kStatusTable[] = {
    {"G", "good", "verification failed for key"},
    {"U", "untrusted", "untrusted key"},
    {"N", "unsigned", ""},
    {"B", "bad", "bad signature from key"},
    {"E", "error", "signature verification error for key"},
    {"X", "expired", "expired signature from key"},
    {"Y", "expired-key", "expired key"},
    {"R", "revoked-key", "revoked key"},
};
constexpr std::string_view kRejected = "rejected";
constexpr std::string_view kRejectedReason = "rejected key";

struct Identity {
  std::string status;
  std::string signer;
  std::string key;
  std::string fingerprint;
};

std::string shortCommit(std::string_view commit) { return std::string(commit.substr(0, 7)); }

std::string signatureField(std::string_view field) { return field.empty() ? "none" : std::string(field); }

std::string allowedSignersOption(const std::string& file) { return "gpg.ssh.allowedSignersFile=" + file; }

struct RawObject {
  std::string type;
  std::string content;
};

// The type and content of the object that a name gives in the repository,
// read with one "cat-file --batch"; a name that gives none fails.
Result<RawObject> readObject(const Context& ctx, const Runner& git, const std::string& repo,
                             const std::string& name) {
  auto out = git.Run(ctx, repo, name + "\n", {"cat-file", "--batch"});
  if (!out) return support::Fail(out.error());
  std::string_view text = *out;
  size_t nl = text.find('\n');
  std::vector<std::string> header = support::text::Fields(text.substr(0, nl));
  if (nl == std::string_view::npos || header.size() != 3) {
    return support::Fail(fmt::format("{}: {}", name, support::text::TrimSpace(text.substr(0, nl))));
  }
  std::string_view content = text.substr(nl + 1);
  if (content.ends_with('\n')) content.remove_suffix(1);
  return RawObject{header[1], std::string(content)};
}

// The configuration of every run that verifies: the allowed-signers file,
// and no program for the other formats, so that whatever passes the format
// check is never judged by the user's OpenPGP or X.509 keyring.
std::vector<std::string> verifyOptions(const std::string& allowedSigners) {
  return {"-c", allowedSignersOption(allowedSigners), "-c", "gpg.program=false", "-c", "gpg.x509.program=false"};
}

// The status and identity of a commit's signature as git reads them; a tag,
// or anything git does not answer in four fields, is "rejected" by
// "unknown".
Identity signatureIdentity(const Context& ctx, const Runner& git, const std::string& repo,
                           const std::string& allowedSigners, const std::string& object,
                           const std::string& verifyCommand) {
  Identity unknown{std::string(kRejected), "unknown", "unknown", "unknown"};
  if (verifyCommand != "verify-commit") return unknown;
  std::vector<std::string> args = verifyOptions(allowedSigners);
  args.insert(args.end(), {"show", "-s", "--format=%G?%x00%GS%x00%GK%x00%GF", "--end-of-options", object});
  auto out = git.Run(ctx, repo, std::nullopt, args);
  if (!out) return unknown;
  std::string_view text = *out;
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> fields;
  while (true) {
    size_t nul = text.find('\0');
    fields.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  if (fields.size() != 4) return unknown;
  return Identity{detail::signatureStatus(fields[0]), signatureField(fields[1]), signatureField(fields[2]),
                  signatureField(fields[3])};
}

// The signature format that a begin line names, as git tells them apart.
std::string_view formatOfBeginLine(std::string_view line) {
  if (line.starts_with("-----BEGIN SSH SIGNATURE-----")) return "SSH";
  if (line.starts_with("-----BEGIN PGP SIGNATURE-----") || line.starts_with("-----BEGIN PGP MESSAGE-----")) {
    return "OpenPGP";
  }
  if (line.starts_with("-----BEGIN SIGNED MESSAGE-----")) return "X.509";
  return "";
}

// The formats of the signatures that a raw object carries, as git finds
// them: for a commit the first lines of its signature headers; for a tag
// the last signature begin line anywhere in the object, its headers
// included.
std::vector<std::string_view> signatureFormats(std::string_view raw, bool isCommit) {
  std::vector<std::string_view> formats;
  std::string_view tagFormat;
  while (!raw.empty()) {
    size_t nl = raw.find('\n');
    std::string_view line = raw.substr(0, nl);
    raw.remove_prefix(nl == std::string_view::npos ? raw.size() : nl + 1);
    if (isCommit) {
      if (line.empty()) break;
      for (std::string_view header : {"gpgsig ", "gpgsig-sha256 "}) {
        if (line.starts_with(header)) {
          std::string_view f = formatOfBeginLine(line.substr(header.size()));
          formats.push_back(f.empty() ? std::string_view("unrecognised") : f);
        }
      }
    } else if (std::string_view f = formatOfBeginLine(line); !f.empty()) {
      tagFormat = f;
    }
  }
  if (!tagFormat.empty()) formats.push_back(tagFormat);
  return formats;
}

}  // namespace

namespace detail {

std::string signatureStatus(std::string_view letter) {
  for (const StatusRow& row : kStatusTable) {
    if (row.letter == letter) return std::string(row.status);
  }
  return std::string(kRejected);
}

std::string signatureReason(std::string_view status, std::string_view signer, std::string_view key,
                            std::string_view fingerprint) {
  std::string_view reason = kRejectedReason;
  for (const StatusRow& row : kStatusTable) {
    if (row.status == status && !row.reason.empty()) reason = row.reason;
  }
  return fmt::format("{} {} (signer {}, fingerprint {})", reason, key, signer, fingerprint);
}

}  // namespace detail

support::Status VerifySignedObject(const Context& ctx, const Runner* git, const std::string& url,
                                   const std::string& commit, const std::string& ref,
                                   const std::string& kind, const std::string& allowedSigners,
                                   const std::string& workDir) {
  if (git == nullptr) return support::Fail("commit signature: git runner is required");
  if (allowedSigners.empty()) return support::Fail("commit signature: allowed signers file is required");
  struct stat st;
  if (::stat(allowedSigners.c_str(), &st) != 0) {
    return support::Fail(Error::Wrap(fmt::format("commit signature: allowed signers file {}", allowedSigners),
                                     support::PathError("stat", allowedSigners, errno)));
  }
  if (auto ok = CheckURL(url); !ok) return support::Fail(Error::Wrap("commit signature", ok.error()));

  auto rejected = [&](std::string_view reason) {
    return support::Fail(support::Errorf("commit {} signature rejected: {}; allowed signers: {}",
                                         shortCommit(commit), reason, allowedSigners));
  };

  // A scratch repository that holds only what this check fetches.
  std::string repo = workDir + "/signature-repository";
  if (auto ok = support::MkdirAll(repo); !ok) return support::Fail(Error::Wrap("commit signature", ok.error()));
  if (auto r = git->Run(ctx, repo, std::nullopt, {"init", "--quiet"}); !r) {
    return support::Fail(Error::Wrap("commit signature", r.error()));
  }
  if (auto r = git->Run(ctx, repo, std::nullopt, {"remote", "add", "--", "origin", url}); !r) {
    return support::Fail(Error::Wrap("commit signature", r.error()));
  }

  std::string object;
  std::string verifyCommand;
  if (kind == "tag" && ref.starts_with(detail::kTags)) {
    // The tag arrives under its own name, so verify-tag can find it.
    if (auto r = git->Run(ctx, repo, std::nullopt, {"fetch", "--depth=1", "--", "origin", ref + ":" + ref}); !r) {
      return support::Fail(Error::Wrap("commit signature: fetch tag", r.error()));
    }
    object = ref;
    verifyCommand = "verify-tag";
  } else {
    if (auto r = git->Run(ctx, repo, std::nullopt, {"fetch", "--depth=1", "--", "origin", commit}); !r) {
      return support::Fail(Error::Wrap("commit signature: fetch commit", r.error()));
    }
    object = commit;
    verifyCommand = "verify-commit";
  }

  // The allowed-signers file governs SSH signatures only: a signature of
  // another format would be judged by the user's own keyring instead, so it
  // is refused before git verifies anything. An object that cannot be read
  // cannot be checked, so it is not verified.
  bool isCommit = verifyCommand == "verify-commit";
  auto raw = readObject(ctx, *git, repo, object);
  if (!raw) return support::Fail(Error::Wrap("commit signature: read object", raw.error()));
  // A ref that names no tag object (a lightweight tag) carries no signature
  // of its own; git's verify-tag refuses it below.
  std::vector<std::string_view> formats;
  if (raw->type == (isCommit ? "commit" : "tag")) formats = signatureFormats(raw->content, isCommit);
  for (std::string_view format : formats) {
    if (format != "SSH") {
      return rejected(fmt::format("{} signature is not accepted, only SSH signatures are checked against the "
                                  "allowed signers",
                                  format));
    }
  }

  std::vector<std::string> verify = verifyOptions(allowedSigners);
  verify.insert(verify.end(), {verifyCommand, "--raw", "--", object});
  bool verified = git->Run(ctx, repo, std::nullopt, verify).has_value();
  Identity id = signatureIdentity(ctx, *git, repo, allowedSigners, object, verifyCommand);

  if (isCommit && id.status == "unsigned") {
    return support::Fail(
        support::Errorf("commit {} is not signed; allowed signers: {}", shortCommit(commit), allowedSigners));
  }
  if (verified && !isCommit) {
    // A good signature on a tag vouches for the commit only while the tag
    // still points at it.
    auto peeled = git->Run(ctx, repo, std::nullopt, {"rev-parse", "--verify", "-q", object + "^{commit}"});
    std::string target = peeled ? std::string(support::text::TrimSpace(*peeled)) : "";
    if (target.empty()) return rejected(fmt::format("tag {} does not point at a commit", ref));
    if (target != support::text::LowerASCII(commit)) {
      return rejected(fmt::format("tag {} points at {}, not at this commit", ref, shortCommit(target)));
    }
    return {};
  }
  if (verified && id.status == "good") return {};
  return rejected(detail::signatureReason(id.status, id.signer, id.key, id.fingerprint));
}

}  // namespace modpact::gitx
