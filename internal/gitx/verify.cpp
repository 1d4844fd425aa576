#include "internal/gitx/verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "internal/gitx/refs.h"
#include "internal/support/text/text.h"

namespace modpact::gitx {
namespace {

constexpr std::string_view kTags = "refs/tags/";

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

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Makes the folder and its missing parents with mode 0755; a failure reads
// "mkdir X: reason".
support::Status mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return support::Fail(support::PathError("mkdir", path, ENOTDIR));
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto ok = mkdirAll(path.substr(0, slash)); !ok) return ok;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return support::Fail(support::PathError("mkdir", path, errno));
  }
  return {};
}

std::string allowedSignersOption(const std::string& file) { return "gpg.ssh.allowedSignersFile=" + file; }

// The status and identity of a commit's signature as git reads them; a tag,
// or anything git does not answer in four fields, is "rejected" by
// "unknown".
Identity signatureIdentity(const Context& ctx, const Runner& git, const std::string& repo,
                           const std::string& allowedSigners, const std::string& object,
                           const std::string& verifyCommand) {
  Identity unknown{std::string(kRejected), "unknown", "unknown", "unknown"};
  if (verifyCommand != "verify-commit") return unknown;
  auto out = git.Run(ctx, repo, std::nullopt,
                     {"-c", allowedSignersOption(allowedSigners), "show", "-s",
                      "--format=%G?%x00%GS%x00%GK%x00%GF", "--end-of-options", object});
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

// The formats of the signatures that a raw object carries: for a commit the
// first lines of its signature headers, for a tag the last begin line, as
// git itself finds the signature of a tag.
std::vector<std::string_view> signatureFormats(std::string_view raw, bool isCommit) {
  std::vector<std::string_view> formats;
  std::string_view tagFormat;
  bool inHeaders = true;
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
    } else {
      if (line.empty()) inHeaders = false;
      if (inHeaders) continue;
      if (std::string_view f = formatOfBeginLine(line); !f.empty()) tagFormat = f;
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
  if (auto ok = mkdirAll(repo); !ok) return support::Fail(Error::Wrap("commit signature", ok.error()));
  if (auto r = git->Run(ctx, repo, std::nullopt, {"init", "--quiet"}); !r) {
    return support::Fail(Error::Wrap("commit signature", r.error()));
  }
  if (auto r = git->Run(ctx, repo, std::nullopt, {"remote", "add", "--", "origin", url}); !r) {
    return support::Fail(Error::Wrap("commit signature", r.error()));
  }

  std::string object;
  std::string verifyCommand;
  if (kind == "tag" && ref.starts_with(kTags)) {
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
  // is refused before git verifies anything.
  bool isCommit = verifyCommand == "verify-commit";
  if (auto raw = git->Run(ctx, repo, std::nullopt,
                          {"cat-file", isCommit ? "commit" : "tag", "--end-of-options", object})) {
    for (std::string_view format : signatureFormats(*raw, isCommit)) {
      if (format != "SSH") {
        return rejected(fmt::format("{} signature is not accepted, only SSH signatures are checked against the "
                                    "allowed signers",
                                    format));
      }
    }
  }

  bool verified = git->Run(ctx, repo, std::nullopt,
                           {"-c", allowedSignersOption(allowedSigners), verifyCommand, "--raw", "--", object})
                      .has_value();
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
    if (target != asciiLower(commit)) {
      return rejected(fmt::format("tag {} points at {}, not at this commit", ref, shortCommit(target)));
    }
    return {};
  }
  if (verified && id.status == "good") return {};
  return rejected(detail::signatureReason(id.status, id.signer, id.key, id.fingerprint));
}

}  // namespace modpact::gitx
