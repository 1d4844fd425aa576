/*
 * Tests FileName on edge-case names and Digest on two fixed inputs. They then run Snapshot against
 * a local HTTP server serving a valid card, a card with an extra member, and a 404, plus in-memory
 * readers. Checks cover recorded digests, error texts and their order, written bytes and
 * permission modes, the absence of a folder when nothing passes, refusal of a second agent mapping
 * to the same file, and file-system errors passed through as they are.
 */
#include "internal/a2a/snapshot.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/a2a/card.h"
#include "internal/a2a/testing.h"
#include "internal/testing/testing.h"

namespace modpact::a2a {
namespace {

using testkit::HttpServer;
using a2atest::ValidCard;

TEST(FileName, MapsNamesToSafeFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Owner Bot", "Owner_Bot.json"}, {"...", "agent.json"},         {".hidden.", "hidden.json"},
      {"a//b", "a_b.json"},            {"bot-1.x_y", "bot-1.x_y.json"}, {"", "agent.json"},
      {"caf\u00e9 bot", "caf_bot.json"}, {"../../etc/passwd", "_.._etc_passwd.json"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(FileName(name), want) << name;
}

// Expected values are 64 lower-case hex digits after the "sha256:" prefix.
TEST(Digest, IsTheSha256OfTheBytes) {
  EXPECT_EQ(Digest(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Digest("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Role is fixed, and the Snapshot code shown never reads it.
manifest::Agent AgentWith(std::string name, std::string card) {
  manifest::Agent a;
  a.Name = std::move(name);
  a.Role = "maintainer";
  a.Card = std::move(card);
  return a;
}

std::vector<std::string> Texts(const std::vector<support::Error>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.Text());
  return out;
}

// Routes are registered before Start. folder_ sits three levels under the temporary directory, so
// MkdirAll must create each parent.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra "price" member lets the test confirm the written file holds these bytes unchanged.
    legacy_ = R"({"name":"legacy","description":"d","version":"1","url":"https://agents.example.com/rpc",
  "capabilities":{},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[],"price":1.50})";
    server_.Server().Get("/alpha.json", [](const httplib::Request&, httplib::Response& w) {
      w.set_content(ValidCard("alpha"), "application/json");
    });
    server_.Server().Get("/legacy.json", [this](const httplib::Request&, httplib::Response& w) {
      w.set_content(legacy_, "application/json");
    });
    server_.Server().Get("/gone.json", [](const httplib::Request&, httplib::Response& w) {
      w.status = 404;
      w.set_content("gone", "text/plain");
    });
    server_.Start();
    folder_ = dir_ / "cache/dep/cards";
  }

  std::string legacy_;
  HttpServer server_;
  testkit::TempDir dir_;
  std::string folder_;
};

// "nocard" has an empty Card and is skipped with no error. That leaves two errors, in manifest
// order: gone, then local.
TEST_F(SnapshotTest, WritesTheBytesAsServedAndReportsEachFailure) {
  manifest::Manifest m;
  m.Agents = {AgentWith("alpha", server_.URL("/alpha.json")), AgentWith("nocard", ""),
              AgentWith("gone", server_.URL("/gone.json")), AgentWith("legacy", server_.URL("/legacy.json")),
              AgentWith("local", "agents/local.json")};
  // Without a reader the relative card cannot be read.
  auto got = Snapshot(m, folder_, nullptr);
  EXPECT_EQ(got.Digests, (std::map<std::string, std::string>{{"alpha", Digest(ValidCard("alpha"))},
                                                             {"legacy", Digest(legacy_)}}));
  EXPECT_EQ(Texts(got.Errors), (std::vector<std::string>{
                                   "gone: " + server_.URL("/gone.json") + ": HTTP 404 Not Found: gone",
                                   "local: relative card agents/local.json cannot be read"}));
  // Error::Wrap keeps the original error reachable through As after prefixing the agent name.
  ASSERT_NE(got.Errors[0].As<LocationError>(), nullptr);  // the cause is still reachable
  // The snapshot is the bytes as served: the earlier layout is not rewritten.
  EXPECT_EQ(testkit::ReadFile(folder_ + "/legacy.json"), legacy_);
  EXPECT_EQ(testkit::ReadFile(folder_ + "/alpha.json"), ValidCard("alpha"));
  EXPECT_FALSE(testkit::Exists(folder_ + "/gone.json"));
  // Modes are masked with 0777 so that file-type bits do not affect the comparison.
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/alpha.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// "Case" against "case" shows the name check is case-sensitive. asked shows the reader is called
// once per agent in manifest order, including for cards that later fail to parse or name-check.
TEST_F(SnapshotTest, ReaderServesRelativeCardsAndNamesMustMatch) {
  std::vector<std::string> asked;
  const std::map<std::string, std::string> files = {
      {"agents/local.json", ValidCard("local")},
      {"agents/case.json", ValidCard("Case")},
      {"agents/invalid.json", R"({"name":"invalid"})"},
  };
  CardReader reader = [&](std::string_view path) -> support::Result<std::string> {
    asked.emplace_back(path);
    auto it = files.find(std::string(path));
    if (it == files.end()) return support::Fail(std::string("fatal: path not found"));
    return it->second;
  };
  manifest::Manifest m;
  m.Agents = {AgentWith("local", "agents/local.json"), AgentWith("case", "agents/case.json"),
              AgentWith("invalid", "agents/invalid.json"), AgentWith("absent", "agents/absent.json")};
  auto got = Snapshot(m, folder_, reader);
  EXPECT_EQ(got.Digests, (std::map<std::string, std::string>{{"local", Digest(ValidCard("local"))}}));
  ASSERT_EQ(got.Errors.size(), 3u);
  EXPECT_EQ(got.Errors[0].Text(), R"(case: card name is "Case")");
  EXPECT_TRUE(got.Errors[1].Text().starts_with("invalid: description: required non-empty string\n"))
      << got.Errors[1].Text();
  EXPECT_EQ(got.Errors[2].Text(), "absent: fatal: path not found");
  EXPECT_EQ(asked, (std::vector<std::string>{"agents/local.json", "agents/case.json", "agents/invalid.json",
                                             "agents/absent.json"}));
}

// "alpha" is served the card named "legacy", so both agents fail before MkdirAll, and not even the
// "cache" parent is created.
TEST_F(SnapshotTest, NoPassingCardLeavesNoFolder) {
  manifest::Manifest m;
  m.Agents = {AgentWith("gone", server_.URL("/gone.json")), AgentWith("alpha", server_.URL("/legacy.json"))};
  auto got = Snapshot(m, folder_, nullptr);
  EXPECT_TRUE(got.Digests.empty());
  EXPECT_EQ(Texts(got.Errors)[1], R"(alpha: card name is "legacy")");
  EXPECT_FALSE(testkit::Exists(dir_ / "cache"));
}

TEST_F(SnapshotTest, TwoAgentsNeverShareOneSnapshotFile) {
  // "a/b" and "a b" both map to a_b.json: the second would overwrite the
  // first's snapshot while the lock kept a digest for each.
  const std::map<std::string, std::string> files = {{"one.json", ValidCard("a/b")}, {"two.json", ValidCard("a b")}};
  CardReader reader = [&](std::string_view path) -> support::Result<std::string> {
    return files.at(std::string(path));
  };
  manifest::Manifest m;
  m.Agents = {AgentWith("a/b", "one.json"), AgentWith("a b", "two.json")};
  auto got = Snapshot(m, folder_, reader);
  EXPECT_EQ(got.Digests, (std::map<std::string, std::string>{{"a/b", Digest(ValidCard("a/b"))}}));
  EXPECT_EQ(Texts(got.Errors),
            (std::vector<std::string>{"a b: card snapshot a_b.json is already used by agent a/b"}));
  EXPECT_EQ(testkit::ReadFile(folder_ + "/a_b.json"), ValidCard("a/b"));

  // A name whose first owner failed is free for the next agent.
  m.Agents = {AgentWith("a/b", "missing.json"), AgentWith("a b", "two.json")};
  // This second run reuses folder_. Since "a/b" fails, "a b" writes a_b.json and becomes its
  // owner.
  CardReader partial = [&](std::string_view path) -> support::Result<std::string> {
    if (path == "missing.json") return support::Fail(std::string("not there"));
    return files.at(std::string(path));
  };
  got = Snapshot(m, folder_, partial);
  EXPECT_EQ(got.Digests, (std::map<std::string, std::string>{{"a b", Digest(ValidCard("a b"))}}));
  EXPECT_EQ(Texts(got.Errors), (std::vector<std::string>{"a/b: not there"}));
}

// A regular file at "cache" makes MkdirAll fail. The error text carries no agent-name prefix,
// unlike read and parse failures.
TEST_F(SnapshotTest, FileSystemErrorsComeAsTheyAre) {
  testkit::WriteFile(dir_ / "cache", "a file where a folder should be");
  manifest::Manifest m;
  m.Agents = {AgentWith("alpha", server_.URL("/alpha.json"))};
  auto got = Snapshot(m, folder_, nullptr);
  EXPECT_TRUE(got.Digests.empty());
  EXPECT_EQ(Texts(got.Errors), (std::vector<std::string>{"mkdir " + (dir_ / "cache") + ": not a directory"}));
}

}  // namespace
}  // namespace modpact::a2a
