/*
 * Checks VerifySignedObject end to end against a local remote that SetUp fills with SSH-signed,
 * foreign-signed, unsigned and tampered commits and tags, plus hand-made objects that carry
 * OpenPGP or X.509 blocks. Each check runs through a RecordingRunner, which records every git
 * argument list and can fail or override a named subcommand. That lets a test prove both the
 * verdict text and which git runs did or did not happen. Every check gets its own work folder from
 * workDir(), and the fixture's message helpers rebuild the exact error texts the function
 * produces. detail::signatureStatus and signatureReason are also tested directly against the
 * status table.
 */
#include "internal/gitx/verify.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "internal/gitx/detail.h"
#include "internal/testing/git.h"

namespace modpact::gitx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::Git;
using testkit::RecordingRunner;

// A remote with commits and tags signed by an allowed SSH key and by a key
// that the allowed-signers file does not list, unsigned ones, a tampered
// one, and objects that carry OpenPGP and X.509 signature blocks.
class VerifyTest : public testkit::GitTest {
 protected:
  void SetUp() override {
    // A gpg and a gpgsm that vouch for every signature, so that any object
    // that git hands to them reads as verified.
    for (const char* program : {"gpg", "gpgsm"}) {
      bin_.Script(program,
                  "cat >/dev/null\n"
                  "printf '[GNUPG:] NEWSIG\\n[GNUPG:] GOODSIG 0123456789ABCDEF Anyone <any@example.invalid>\\n'\n"
                  "printf '[GNUPG:] VALIDSIG 0123456789ABCDEF0123456789ABCDEF01234567 2024-01-01 0 4 0 1 8 00 "
                  "0123456789ABCDEF0123456789ABCDEF01234567\\n[GNUPG:] TRUST_ULTIMATE 0 pgp\\n'\n");
    }
    // Of the two keys, only the one named "allowed" goes into the signers file, so objects signed
    // by the other are refused.
    testkit::SshKey allowed = testkit::MakeSshKey(root_ + "/allowed", "allowed");
    testkit::SshKey other = testkit::MakeSshKey(root_ + "/other", "other");
    allowedFP_ = allowed.fingerprint;
    otherFP_ = other.fingerprint;
    signers_ = root_ + "/allowed_signers";
    // This file holds one principal followed by the allowed public key; every check passes it as
    // allowedSigners.
    testkit::WriteFile(signers_, "signer@example.invalid " + allowed.publicKey + "\n");

    testkit::GitRepo repo(root_ + "/work", root_ + "/remote.git");
    const std::string& work = repo.Work();
    // Branch "signed" gives the fetch a named ref, and both the annotated "signed-tag" and the
    // lightweight "light" land on this same commit.
    signed_ = repo.Commit("signed", allowed.SignArgs());
    Git(work, {"branch", "signed"});
    repo.Tag("signed-tag", "release", allowed.SignArgs());
    repo.Tag("light");

    // Commits are made one after another, so "other-tag" points at other_, not at signed_, which
    // the "points elsewhere" case relies on.
    other_ = repo.Commit("other", other.SignArgs());
    repo.Tag("other-tag", "release", other.SignArgs());

    unsigned_ = repo.Commit("unsigned");
    Git(work, {"branch", "unsigned"});

    // The signed commit with its message changed: the signature no longer
    // matches.
    std::string raw = Git(work, {"cat-file", "commit", signed_}) + "\n";
    // rfind picks the last "signed\n", which is the message line, and swaps those seven bytes for
    // "tampered\n". The gpgsig header is kept, so the signature is intact but covers different
    // text.
    raw.replace(raw.rfind("signed\n"), 7, "tampered\n");
    tampered_ = storeRef(work, "commit", raw, "refs/heads/tampered");

    std::string committer = "Tester <tester@example.invalid> 1700000000 +0000";
    std::string plain = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor " + committer + "\ncommitter " +
                        committer + "\n";
    // The commit's gpgsig header begins an OpenPGP block, and signatureFormats reads only that
    // first header line to name the format.
    pgpCommit_ = storeRef(work, "commit",
                          plain + "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                                  " -----END PGP SIGNATURE-----\n\npgp\n",
                          "refs/heads/pgp");
    // "{}" is a placeholder that tagOf replaces with the tag name. Every hand-made tag points at
    // unsigned_, which is why those cases pass unsigned_ as the commit.
    std::string tagHead = "object " + unsigned_ + "\ntype commit\ntag {}\ntagger " + committer + "\n\nrelease\n";
    auto tagOf = [&](const std::string& name, const std::string& block) {
      std::string text = tagHead;
      text.replace(text.find("{}"), 2, name);
      storeRef(work, "tag", text + block, "refs/tags/" + name);
    };
    // The block follows the message, so the last begin line in the tag names its format: OpenPGP
    // here, X.509 in the next tag.
    tagOf("pgp-tag", "-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n");
    tagOf("x509-tag", "-----BEGIN SIGNED MESSAGE-----\nMIIGXAYJKoZIhvcN\n-----END SIGNED MESSAGE-----\n");
    // The OpenPGP block among the headers, where git finds it too (it takes
    // the last signature begin line anywhere in a tag), and a body without
    // any signature.
    storeRef(work, "tag",
             "object " + unsigned_ + "\ntype commit\ntag header-pgp-tag\ntagger " + committer +
                 "\n-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n\nrelease\n",
             "refs/tags/header-pgp-tag");

    repo.Push();
    // Every case fetches from this remote through url_, never from the work repository.
    url_ = repo.URL();
  }

  // Writes text as an object of the given type with hash-object, points ref at it and returns the
  // new id. It is used for objects that no signing command would make.
  std::string storeRef(const std::string& work, const std::string& type, const std::string& text,
                       const std::string& ref) {
    std::string id = Git(work, {"hash-object", "-t", type, "-w", "--stdin"}, text);
    Git(work, {"update-ref", ref, id});
    return id;
  }

  // A fresh work folder for each check.
  std::string workDir() { return root_ + "/check-" + std::to_string(++checks_); }

  // These helpers rebuild VerifySignedObject's two error texts, cutting the commit to its first
  // seven characters as shortCommit does.
  std::string rejected(const std::string& commit, const std::string& reason) const {
    return "commit " + commit.substr(0, 7) + " signature rejected: " + reason + "; allowed signers: " + signers_;
  }
  std::string notSigned(const std::string& commit) const {
    return "commit " + commit.substr(0, 7) + " is not signed; allowed signers: " + signers_;
  }

  std::string root_ = tmp_.path();
  std::string allowedFP_, otherFP_, signers_;
  std::string signed_, other_, unsigned_, tampered_, pgpCommit_, url_;
  // This counter is behind workDir() (check-1, check-2 and so on), so no check reuses another's
  // scratch repository.
  int checks_ = 0;
};

TEST_F(VerifyTest, VerdictsOnRealSignatures) {
  // This is the text given when no identity can be read: the "rejected key" reason with all three
  // fields "unknown". Any failing tag gets it, because git is asked for an identity only for
  // commits.
  std::string unknown = "rejected key unknown (signer unknown, fingerprint unknown)";
  std::string onlySSH = " signature is not accepted, only SSH signatures are checked against the allowed signers";
  struct Case {
    std::string name, commit, ref, kind, want;  // want empty: verified
  };
  // Tag kind outside refs/tags, and an unsigned commit given as tag kind, both take the commit
  // path. The lightweight tag reads as type commit, skips the format check and fails verify-tag.
  // The tag that points elsewhere verifies, but it peels to signed_, not other_.
  for (const Case& c : {
           Case{"signed commit", signed_, "refs/heads/signed", "commit", ""},
           Case{"tag kind outside refs/tags is a commit", signed_, "refs/heads/signed", "tag", ""},
           Case{"unsigned commit", unsigned_, "refs/heads/unsigned", "commit", notSigned(unsigned_)},
           Case{"unsigned commit as tag kind", unsigned_, "refs/heads/unsigned", "tag", notSigned(unsigned_)},
           Case{"key not allowed", other_, "refs/heads/main", "commit",
                rejected(other_, "untrusted key " + otherFP_ + " (signer none, fingerprint " + otherFP_ + ")")},
           Case{"tampered commit", tampered_, "refs/heads/tampered", "commit",
                rejected(tampered_, "bad signature from key none (signer none, fingerprint none)")},
           Case{"signed tag", signed_, "refs/tags/signed-tag", "tag", ""},
           Case{"lightweight tag", signed_, "refs/tags/light", "tag", rejected(signed_, unknown)},
           Case{"tag signed by a key not allowed", other_, "refs/tags/other-tag", "tag", rejected(other_, unknown)},
           Case{"signed tag that points elsewhere", other_, "refs/tags/signed-tag", "tag",
                rejected(other_,
                         "tag refs/tags/signed-tag points at " + signed_.substr(0, 7) + ", not at this commit")},
           Case{"OpenPGP commit", pgpCommit_, "refs/heads/pgp", "commit", rejected(pgpCommit_, "OpenPGP" + onlySSH)},
           Case{"OpenPGP tag", unsigned_, "refs/tags/pgp-tag", "tag", rejected(unsigned_, "OpenPGP" + onlySSH)},
           Case{"X.509 tag", unsigned_, "refs/tags/x509-tag", "tag", rejected(unsigned_, "X.509" + onlySSH)},
           Case{"OpenPGP block among a tag's headers", unsigned_, "refs/tags/header-pgp-tag", "tag",
                rejected(unsigned_, "OpenPGP" + onlySSH)},
       }) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    std::string dir = workDir();
    auto got = VerifySignedObject(Context(), &runner, url_, c.commit, c.ref, c.kind, signers_, dir);
    // A verified result compares as the empty want.
    EXPECT_EQ(got ? "" : got.error().Text(), c.want);
    // The scratch repository is created before any fetch or refusal, so it exists whatever the
    // verdict.
    EXPECT_TRUE(fs::is_directory(dir + "/signature-repository/.git"));
    // For format refusals: the allowed-signers option appears only in the verify and show runs, so
    // finding it in none of the recorded runs proves that neither happened.
    if (c.want.find(onlySSH) != std::string::npos) {
      // Refused before git verifies anything, so no other keyring is asked.
      for (const auto& args : runner.Args()) {
        EXPECT_EQ(std::count(args.begin(), args.end(), "gpg.ssh.allowedSignersFile=" + signers_), 0);
      }
    }
  }
}

// On the tag path, checks that the URL, the refspec and the object each follow "--", so a value
// starting with "-" is not read as an option.
TEST_F(VerifyTest, CheckRunsGitWithOperandsAfterDoubleDash) {
  RecordingRunner runner;
  ASSERT_TRUE(VerifySignedObject(Context(), &runner, url_, signed_, "refs/tags/signed-tag", "tag", signers_,
                                 workDir()));
  const auto runs = runner.Args();
  auto ran = [&](const std::vector<std::string>& want) {
    return std::find(runs.begin(), runs.end(), want) != runs.end();
  };
  EXPECT_TRUE(ran({"remote", "add", "--", "origin", url_}));
  EXPECT_TRUE(ran({"fetch", "--depth=1", "--", "origin", "refs/tags/signed-tag:refs/tags/signed-tag"}));
  // The verify run is the three -c settings from verifyOptions, then verify-tag --raw, then the
  // ref after "--".
  EXPECT_TRUE(ran({"-c", "gpg.ssh.allowedSignersFile=" + signers_, "-c", "gpg.program=false", "-c",
                   "gpg.x509.program=false", "verify-tag", "--raw", "--", "refs/tags/signed-tag"}));
}

TEST_F(VerifyTest, NoOtherKeyringJudgesASignatureGitHandsOn) {
  // Whatever got past the format check, the runs that verify name no
  // program for OpenPGP or X.509 signatures.
  RecordingRunner runner;
  ASSERT_TRUE(VerifySignedObject(Context(), &runner, url_, signed_, "refs/heads/signed", "commit", signers_,
                                 workDir()));
  int verifying = 0;
  for (const auto& args : runner.Args()) {
    std::string sub = testkit::SubcommandOf(args);
    if (sub != "verify-commit" && sub != "show") continue;
    ++verifying;
    EXPECT_NE(std::find(args.begin(), args.end(), "gpg.program=false"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "gpg.x509.program=false"), args.end());
  }
  // A commit gets exactly two such runs: verify-commit itself and the show that reads the
  // signature identity.
  EXPECT_EQ(verifying, 2);
}

TEST_F(VerifyTest, AnObjectThatCannotBeReadIsNotVerified) {
  for (const auto& [commit, ref, kind] : {std::tuple{signed_, "refs/heads/signed"s, "commit"s},
                                          std::tuple{signed_, "refs/tags/signed-tag"s, "tag"s}}) {
    SCOPED_TRACE(ref);
    RecordingRunner runner;
    // With cat-file failing, readObject fails and the check stops before any verify run.
    runner.FailOn("cat-file");
    auto got = VerifySignedObject(Context(), &runner, url_, commit, ref, kind, signers_, workDir());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "commit signature: read object: git cat-file: injected failure of cat-file");
    EXPECT_EQ(runner.Count("verify-commit") + runner.Count("verify-tag"), 0);
  }
  // The same when git answers that it has no such object.
  for (const auto& [commit, ref, kind] : {std::tuple{signed_, "refs/heads/signed"s, "commit"s},
                                          std::tuple{signed_, "refs/tags/signed-tag"s, "tag"s}}) {
    SCOPED_TRACE(ref + " missing");
    RecordingRunner runner;
    std::string object = kind == "tag" ? ref : commit;
    // Here cat-file answers "<object> missing", a two-field header. readObject wants three fields,
    // so it fails with "<object>: <object> missing"; for a tag the object is the ref name.
    runner.overrides = {{"cat-file", object + " missing\n"}};
    auto got = VerifySignedObject(Context(), &runner, url_, commit, ref, kind, signers_, workDir());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "commit signature: read object: " + object + ": " + object + " missing");
    EXPECT_EQ(runner.Count("verify-commit") + runner.Count("verify-tag"), 0);
  }
}

// GIT_DIR and GIT_WORK_TREE point at a separate repository while a real ExecRunner runs git, and
// the check must still touch only its scratch repository.
TEST_F(VerifyTest, TheCheckLeavesTheUsersRepositoryAloneWhateverGitDirSays) {
  // Inside a hook or an alias GIT_DIR names the user's repository.
  const std::string user = root_ + "/user";
  fs::create_directories(user);
  Git(user, {"init", "-q"});
  const std::string config = testkit::ReadFile(user + "/.git/config");
  testkit::EnvGuard gitDir("GIT_DIR", user + "/.git");
  testkit::EnvGuard workTree("GIT_WORK_TREE", user);
  gitx::ExecRunner runner;
  EXPECT_TRUE(VerifySignedObject(Context(), &runner, url_, signed_, "refs/heads/signed", "commit", signers_,
                                 workDir()));
  // Adding an "origin" remote would change this config, and a --depth=1 fetch into this repository
  // would leave a shallow file.
  EXPECT_EQ(testkit::ReadFile(user + "/.git/config"), config);
  EXPECT_FALSE(fs::exists(user + "/.git/shallow"));
}

TEST_F(VerifyTest, FailuresBeforeAndDuringTheFetch) {
  std::string missing = root_ + "/no_signers";
  std::string file = root_ + "/a-file";
  testkit::WriteFile(file, "x");
  // Git would read this URL as an --upload-pack option that runs touch. CheckURL refuses it, and
  // the test's last line confirms the file never appeared.
  std::string optionURL = "--upload-pack=touch " + root_ + "/ran";
  struct Case {
    std::string name;
    bool withRunner;
    std::string url, commit, ref, kind, signers, dir, want;
    bool prefix;   // want is the beginning of the text
    bool runsGit;
  };
  // Forty 'e' characters, shaped like a full commit id that the remote does not have.
  std::string nosuch(40, 'e');
  for (const Case& c : {
           // With no runner, nullptr is passed and the recorder is never used, so its calls stay
           // empty.
           Case{"no runner", false, url_, signed_, "", "commit", signers_, workDir(),
                "commit signature: git runner is required", false, false},
           Case{"no signers file name", true, url_, signed_, "", "commit", "", workDir(),
                "commit signature: allowed signers file is required", false, false},
           Case{"missing signers file", true, url_, signed_, "", "commit", missing, workDir(),
                "commit signature: allowed signers file " + missing + ": stat " + missing +
                    ": no such file or directory",
                false, false},
           Case{"URL read as an option", true, optionURL, signed_, "", "commit", signers_, workDir(),
                "commit signature: git URL \"" + optionURL + "\" begins with \"-\" and would be read as a git option",
                false, false},
           Case{"work folder under a file", true, url_, signed_, "", "commit", signers_, file + "/work",
                "commit signature: mkdir " + file + ": not a directory", false, false},
           Case{"commit not at the remote", true, url_, nosuch, "", "commit", signers_, workDir(),
                "commit signature: fetch commit: git fetch: exit status ", true, true},
           Case{"tag not at the remote", true, url_, signed_, "refs/tags/nosuch", "tag", signers_, workDir(),
                "commit signature: fetch tag: git fetch: exit status ", true, true},
       }) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    auto got = VerifySignedObject(Context(), c.withRunner ? &runner : nullptr, c.url, c.commit, c.ref, c.kind,
                                  c.signers, c.dir);
    ASSERT_FALSE(got.has_value());
    // Fetch errors go on past the exit status, so only their fixed beginning is compared.
    if (c.prefix) {
      EXPECT_TRUE(got.error().Text().starts_with(c.want)) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), c.want);
    }
    // runsGit is true only for the fetch cases; every earlier refusal happens before git init
    // runs.
    EXPECT_EQ(!runner.calls.empty(), c.runsGit);
  }
  EXPECT_FALSE(fs::exists(root_ + "/ran"));
}

// A commit passes only when verify-commit succeeds and show reports status G. Each override
// replaces the answer of one subcommand.
TEST_F(VerifyTest, BothGitsVerdictAndGoodStatusAreNeededForACommit) {
  // Answers that git gives only for keys and states not made here.
  auto fail = support::Fail("git verify-commit: exit status 1: ");
  struct Case {
    std::string name;
    std::vector<RecordingRunner::Override> overrides;
    std::string want;
  };
  for (const Case& c : {
           Case{"good status but git failed",
                {{"verify-commit", fail}, {"show", "G\0signer\0key\0fp\n"s}},
                rejected(signed_, "verification failed for key key (signer signer, fingerprint fp)")},
           Case{"git succeeded but status untrusted",
                {{"show", "U\0\0key\0fp\n"s}},
                rejected(signed_, "untrusted key key (signer none, fingerprint fp)")},
           Case{"git succeeded but status expired key",
                {{"show", "Y\0s\0k\0f\n"s}},
                rejected(signed_, "expired key k (signer s, fingerprint f)")},
           Case{"unsigned whatever git said", {{"show", "N\0\0\0\n"s}}, notSigned(signed_)},
           Case{"three fields", {{"show", "G\0s\0k\n"s}},
                rejected(signed_, "rejected key unknown (signer unknown, fingerprint unknown)")},
           Case{"identity not readable", {{"show", support::Fail("git -c: exit status 128: ")}},
                rejected(signed_, "rejected key unknown (signer unknown, fingerprint unknown)")},
       }) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    runner.overrides = c.overrides;
    auto got = VerifySignedObject(Context(), &runner, url_, signed_, "refs/heads/signed", "commit", signers_,
                                  workDir());
    EXPECT_EQ(got ? "" : got.error().Text(), c.want);
  }
}

// Each known letter maps to a status and each status to its reason. Any other text, including an
// empty or a two-letter one, maps to "rejected" with the fallback reason.
TEST(SignatureStatusTest, LettersStatusesAndReasons) {
  struct Case {
    std::string letter, status, reason;
  };
  for (const Case& c : {
           Case{"G", "good", "verification failed for key"},
           Case{"U", "untrusted", "untrusted key"},
           Case{"B", "bad", "bad signature from key"},
           Case{"E", "error", "signature verification error for key"},
           Case{"X", "expired", "expired signature from key"},
           Case{"Y", "expired-key", "expired key"},
           Case{"R", "revoked-key", "revoked key"},
           Case{"Z", "rejected", "rejected key"},
           Case{"", "rejected", "rejected key"},
           Case{"GG", "rejected", "rejected key"},
       }) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(detail::signatureStatus(c.letter), c.status);
    EXPECT_EQ(detail::signatureReason(c.status, "s", "k", "f"), c.reason + " k (signer s, fingerprint f)");
  }
  // N is checked on its own because its row has no reason: signatureReason("unsigned") would give
  // the fallback "rejected key".
  EXPECT_EQ(detail::signatureStatus("N"), "unsigned");
}

}  // namespace
}  // namespace modpact::gitx
