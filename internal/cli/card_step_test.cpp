// The card step of the lifecycle commands.
#include "internal/cli/card_step.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "internal/a2a/snapshot.h"
#include "internal/cli/app.h"
#include "internal/testing/git.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using testkit::Exists;
using testkit::ReadFile;

class SnapshotCardsTo : public testkit::RepoTest {};

TEST_F(SnapshotCardsTo, ReadsRelativeCardsAtTheCommitUnderTheDependencyPath) {
  const std::string card =
      R"({"name":"bot","description":"d","version":"1","supportedInterfaces":[{"url":"https://agents.example.com/a2a","protocolBinding":"JSONRPC","protocolVersion":"1.0"}],"capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]})";
  const std::string commit = repo_.CommitFiles({{"libs/x/cards/bot.json", card.c_str()}}, "cards");
  // A later commit changes the card: the snapshot reads the one passed.
  repo_.ServerConfig("uploadpack.allowAnySHA1InWant", "true");
  repo_.CommitFiles({{"libs/x/cards/bot.json", "{}"}}, "later");

  manifest::Manifest dep;
  dep.Module.ID = "x";
  for (const auto& [name, path] : {std::pair{"bot", "./cards//bot.json"}, std::pair{"gone", "cards/gone.json"}}) {
    manifest::Agent a;
    a.Name = name;
    a.Role = "maintainer";
    a.Card = path;
    dep.Agents.push_back(a);
  }
  App app;
  const std::string folder = tmp_ / "cards";
  auto got = snapshotCardsTo(app.context(), runner_, folder, repo_.URL(), "libs/x", commit, dep);

  ASSERT_EQ(got.Digests.size(), 1u);
  EXPECT_EQ(got.Digests["bot"], a2a::Digest(card));
  EXPECT_EQ(ReadFile(folder + "/bot.json"), card);
  ASSERT_EQ(got.Errors.size(), 1u);
  EXPECT_TRUE(got.Errors[0].Text().starts_with("gone: ")) << got.Errors[0].Text();
  EXPECT_FALSE(Exists(folder + "/gone.json"));
}

}  // namespace
}  // namespace modpact::cli
