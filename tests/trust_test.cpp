// modpact trust show: each dependency's commit and card policies, its
// verification word and pinned keys, in text and JSON, and every refusal
// with its message and exit code.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::WriteFile;

// The lock records this commit both as lib's locked commit and as the first-seen commit of each of
// its pinned keys, and the JSON test expects it back in all three places.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// lib requires everything and is locked with two pinned keys (one key id
// holds an escape sequence, as a key server could send it); zed requires
// nothing; fresh is not locked yet. Only lib's manifest is cached.
void writeModule(const Sandbox& sb) {
  // Dependencies are reported in this manifest order, lib, zed and fresh, in both text and JSON.
  // zed's flow mapping has no require block, so every policy falls back to any and origin-required
  // to false; fresh sets only cards: any.
  WriteFile(sb.Dir() + "/pactmodule.yml", R"(schema: 1
module:
  id: app
dependencies:
  - id: lib
    git: https://example.com/lib.git
    require: {commits: signed, signers: keys/allowed, cards: signed, card-origin: true}
  - {id: zed, git: "https://example.com/zed.git"}
  - {id: fresh, git: "https://example.com/fresh.git", require: {cards: any}}
)");
  // The lock lists lib-owner before a-bot, yet both outputs list a-bot first, so the keys are
  // printed in name order. zed has no verified field, which the text shows as "(unverified)" and
  // the JSON shows by leaving verified out. fresh has no entry at all.
  WriteFile(sb.Dir() + "/pactmodule.lock", R"(schema: 1
dependencies:
    lib:
        git: https://example.com/lib.git
        ref: main
        path: .
        commit: )" + kCommit + R"(
        manifest: sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
        cards-keys:
            lib-owner:
                kid: owner-1
                thumbprint: NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs
                jwks: https://lib.example/jwks.json
                first-seen: )" + kCommit + R"(
            a-bot:
                kid: "bot\e[31m-1"
                thumbprint: Os2cdLy_2bUx-uaSIymowaVc1tqYnTT7UVidcbFC2oo
                first-seen: )" + kCommit + R"(
        verified: signed
    zed:
        git: https://example.com/zed.git
        ref: main
        path: .
        commit: fedcba9876543210fedcba9876543210fedcba98
        manifest: sha256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
)");
  // The cached manifest is the only source of origins and accepts-external. a-bot declares no
  // origins, so only lib-owner appears under origins. quiet has no trust block and appears in
  // neither map.
  WriteFile(sb.Dir() + "/.modpact/cache/lib/pactmodule.yml", R"(schema: 1
module:
  id: lib
agents:
  - name: lib-owner
    role: owner
    card: https://lib.example/card.json
    trust: {signatures: true, origins: ["https://lib.example"], accepts-external: false}
  - name: a-bot
    role: bot
    trust: {accepts-external: true}
  - name: quiet
    role: owner
)");
}

// Each case runs against the same files, because trust show only reads the manifest, the lock and
// the cache.
TEST(TrustShow, Text) {
  Sandbox sb;
  writeModule(sb);
  const std::string lib =
      "lib: commits signed (signed), cards signed, origin-required true\n"
      "  a-bot: key bot [31m-1 Os2cdLy_2bUx-uaSIymowaVc1tqYnTT7UVidcbFC2oo\n"
      "  lib-owner: key owner-1 NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs\n";
  const std::string zed = "zed: commits any (unverified), cards any, origin-required false\n";
  const std::string fresh = "fresh: commits any (unverified), cards any, origin-required false\n";
  struct Case {
    std::vector<std::string> words;
    std::string out, err;
  };
  // The count on standard error follows the selection: 3 for all dependencies, 1 when a single id
  // is given. fresh is shown even though it is not locked.
  const Case cases[] = {
      {{"trust", "show"}, lib + zed + fresh, "3 trust declaration(s)\n"},
      {{"trust", "show", "zed"}, zed, "1 trust declaration(s)\n"},
      {{"trust", "show", "fresh"}, fresh, "1 trust declaration(s)\n"},
  };
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, 0) << c.words.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
}

TEST(TrustShow, JSON) {
  Sandbox sb;
  writeModule(sb);
  Result r = sb.Run({"trust", "show", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "3 trust declaration(s)\n");
  EXPECT_EQ(r.out, R"([
  {
    "id": "lib",
    "commit": ")" + kCommit + R"(",
    "commitPolicy": "signed",
    "verified": "signed",
    "signers": "keys/allowed",
    "cardPolicy": "signed",
    "cardOrigin": true,
    "cardKeys": {
      "a-bot": {
        "kid": "bot\u001b[31m-1",
        "thumbprint": "Os2cdLy_2bUx-uaSIymowaVc1tqYnTT7UVidcbFC2oo",
        "first-seen": ")" + kCommit + R"("
      },
      "lib-owner": {
        "kid": "owner-1",
        "thumbprint": "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs",
        "jwks": "https://lib.example/jwks.json",
        "first-seen": ")" + kCommit + R"("
      }
    },
    "origins": {
      "lib-owner": [
        "https://lib.example"
      ]
    },
    "acceptsExternal": {
      "a-bot": true,
      "lib-owner": false
    }
  },
  {
    "id": "zed",
    "commit": "fedcba9876543210fedcba9876543210fedcba98",
    "commitPolicy": "any",
    "cardPolicy": "any",
    "cardOrigin": false
  },
  {
    "id": "fresh",
    "commitPolicy": "any",
    "cardPolicy": "any",
    "cardOrigin": false
  }
]
)");

  // Selecting a single dependency still gives an array of one object.
  r = sb.Run({"trust", "show", "fresh", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[\n  {\n    \"id\": \"fresh\",\n    \"commitPolicy\": \"any\",\n    \"cardPolicy\": \"any\",\n"
                   "    \"cardOrigin\": false\n  }\n]\n");
}

// With no dependencies, JSON prints null rather than an empty array, and the text output is empty.
// Both still report a count of zero.
TEST(TrustShow, WithoutDependencies) {
  Sandbox sb;
  WriteFile(sb.Dir() + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
  Result r = sb.Run({"trust", "show", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, "0 trust declaration(s)\n");
  r = sb.Run({"trust", "show"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "0 trust declaration(s)\n");
}

TEST(TrustShow, Refusals) {
  Sandbox sb;
  writeModule(sb);
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code;
  };
  // The subcommand must come directly after trust, so an option placed before show, such as
  // --json, gets the general usage message.
  const Case cases[] = {
      {{"trust"}, "trust: expected show [ID] [--json]\n", 2},
      {{"trust", "list"}, "trust: expected show [ID] [--json]\n", 2},
      {{"trust", "--json", "show"}, "trust: expected show [ID] [--json]\n", 2},
      {{"trust", "show", "--all"}, "trust show: unknown option --all\n", 2},
      {{"trust", "show", "lib", "zed"}, "trust show: at most one dependency id is allowed\n", 2},
      {{"trust", "show", "nope"}, "trust show: unknown dependency nope\n", 2},
  };
  for (const auto& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.out, "") << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }

  // The lock's flow sequence is never closed, so reading it fails. A bad lock exits with 1, not
  // the usage code 2, and only the message prefix is checked because the parser's wording follows
  // it.
  WriteFile(sb.Dir() + "/pactmodule.lock", "schema: 1\ndependencies: [\n");
  Result r = sb.Run({"trust", "show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("trust show: ")) << r.err;

  // A sandbox with nothing written has no manifest. This is refused with code 2, unlike the
  // unreadable lock above.
  Sandbox empty;
  r = empty.Run({"trust", "show"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "trust show: open pactmodule.yml: no such file or directory\n");
}

}  // namespace
}  // namespace modpact::e2e
