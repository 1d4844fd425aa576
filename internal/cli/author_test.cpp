// The word parsers of agent add and policy set, and the transaction that
// the authoring commands share when the manifest cannot be written.
#include "internal/cli/author.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using Items = std::vector<std::string>;

TEST(ParseContact, FieldsFillTheContact) {
  auto c = parseContact(" intents=question|bug , kind=email,address=o@example.com,note=a=b ");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Intents, (Items{"question", "bug"}));
  EXPECT_EQ(c->Kind, "email");
  EXPECT_EQ(c->Address, "o@example.com");
  EXPECT_EQ(c->Note, "a=b");  // cut at the first "=" only

  // List items stay as they are, empty ones included; the other list keys
  // split the same way.
  c = parseContact("intents=|*,kind=exec,command=notify|--quiet,args={intent}|,stdin={message}");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Intents, (Items{"", "*"}));
  EXPECT_EQ(c->Command, (Items{"notify", "--quiet"}));
  EXPECT_EQ(c->Args, (Items{"{intent}", ""}));
  EXPECT_EQ(c->Stdin, "{message}");

  c = parseContact("intents=change,kind=github-issue,repo=acme/app,labels=a|b,template=t,server=ghe.example.com");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Labels, (Items{"a", "b"}));
  EXPECT_EQ(c->Template, "t");
  EXPECT_EQ(c->Server, "ghe.example.com");
}

TEST(ParseContact, UnknownKindTakesAnyKnownFieldAndExtensionsAreText) {
  auto c = parseContact("intents=*,kind=pager,url=u,channel=c,method=GET,x-level=3");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->URL, "u");
  EXPECT_EQ(c->Channel, "c");
  EXPECT_EQ(c->Method, "GET");
  ASSERT_EQ(c->Extensions.count("x-level"), 1u);
  EXPECT_EQ(c->Extensions.at("x-level")->value, "3");
  EXPECT_EQ(c->Extensions.at("x-level")->ShortTag(), "!!str");
}

TEST(ParseContact, Errors) {
  struct Case {
    std::string text, err;
  } cases[] = {
      {"intents=a,kind", R"(expected key=value in "kind")"},
      {"intents=a, =x", R"(expected key=value in " =x")"},
      {"intents=a,kind=", R"(expected key=value in "kind=")"},
      {"intents=a,,kind=b", R"(expected key=value in "")"},
      {"", R"(expected key=value in "")"},
      // Every field is cut before any key is looked at.
      {"foo=1,bar", R"(expected key=value in "bar")"},
      {"intents=a,kind=email,kind=url", "duplicate field kind"},
      {"intents=a,kind=http,headers=x", "unknown field headers"},
      // Keys are taken as they stand inside the trimmed field.
      {"intents =a,kind=email", "unknown field intents "},
      {"intents=a", "intents and kind are required"},
      {"kind=email,address=x", "intents and kind are required"},
      // The manifest's contact checks, naming the contact by its probe place.
      {"intents=a,kind=github-issue", "agents[0].contacts[0].repo: required for contact kind github-issue"},
      {"intents=a,kind=slack,url=https://x", "agents[0].contacts[0].url: not valid for contact kind slack"},
      {"intents=a,kind=exec,command=/bin/sh", "agents[0].contacts[0].command[0]: must be a bare binary name"},
  };
  for (const auto& c : cases) {
    auto got = parseContact(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.err) << c.text;
  }
}

TEST(SplitList, ItemsAreTrimmedAndEmptyOnesKept) {
  struct Case {
    std::string text;
    Items items;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"read-surface, ask ", {"read-surface", "ask"}},
      {",", {"", ""}},
      {"a,,b", {"a", "", "b"}},
      {" a ", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitList(c.text), c.items) << c.text;
}

// Files larger than the limit cannot be written while the guard lives; the
// signal that such a write raises is ignored, so the write fails instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST(MutateManifest, FailedWriteLeavesTheManifestAsItWas) {
  testkit::TempDir dir("modpact-mutate-");
  const std::string before = "schema: 1\nmodule:\n  id: app\n";
  testkit::WriteFile(dir / "pactmodule.yml", before);
  std::ostringstream out, err;
  App app;
  app.Out = &out;
  app.Err = &err;
  app.Root = dir.path();
  int code;
  {
    FileSizeLimit limit(8);
    code = app.Run({"agent", "add", "dan", "--role", "owner"});
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with("agent add: write ")) << err.str();
  EXPECT_EQ(testkit::ReadFile(dir / "pactmodule.yml"), before);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "pactmodule.yml") << "left behind";
  }
}

}  // namespace
}  // namespace modpact::cli
