/*
 * Tests the plug-in driver with shell-script plug-ins in a temporary folder placed first on PATH,
 * and diagnostics captured in a string stream. install writes an executable script under the
 * plug-in's name and returns a Driver pointed straight at it, so Find is only exercised where a
 * test calls it. The tests cover the request envelope, reply decoding, each failure message, the
 * cleaning of standard error, time-outs with a lingering child, cancellation and Find's refusals.
 */
#include "internal/contact/plugin/plugin.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"
#include "internal/testing/testing.h"

namespace modpact::plugin {
namespace {

using testkit::TempDir;

// Fills every field the envelope carries, plus an extension and Wait, which the envelope leaves
// out. The message holds "<", ">" and "&" to check their JSON escapes.
contact::Request sampleRequest() {
  contact::Request req;
  req.Agent = "lib-owner";
  req.Intent = "question";
  req.Module = "acme-lib";
  req.Origin = "https://git.example/acme/lib";
  req.Contact.Kind = "slack";
  req.Contact.Channel = "ops";
  req.Contact.Intents = {"*"};
  req.Contact.Extensions["x-team"] = support::yaml::NewText("core");
  req.Message = "Does <b> & c work?\n";
  req.Wait = true;
  return req;
}

// A folder on PATH holding plug-ins written as shell scripts.
class PluginTest : public ::testing::Test {
 protected:
  TempDir dir_{"modpact-plugin-"};
  // /usr/bin and /bin stay on PATH so the scripts' cat, dirname, grep and sleep resolve, and the
  // guard restores PATH after each test.
  testkit::EnvGuard path_{"PATH", dir_.path() + ":/usr/bin:/bin"};
  std::ostringstream err_;

  Driver install(const std::string& kind, const std::string& body) {
    const std::string path = dir_.Write(std::string(kNamePrefix) + kind, "#!/bin/sh\n" + body, true);
    Driver d;
    d.ContactKind = kind;
    d.Executable = path;
    d.Stderr = &err_;
    return d;
  }
};

TEST_F(PluginTest, SendsTheEnvelopeAndReturnsTheReply) {
  // The script saves its input as request.json beside itself and reports its argument count on
  // standard error. An count of 0 shows the request travels only on standard input. The reply's
  // extra member must be ignored.
  Driver d = install("slack",
                     "cat > \"$(dirname \"$0\")/request.json\"\n"
                     "echo \"args=$#\" >&2\n"
                     "printf '{\"id\":\"C1\",\"state\":\"sent\",\"url\":\"https://chat/1\",\"note\":\"queued\","
                     "\"extra\":[1]}\\n'\n");
  auto found = Find("slack");
  ASSERT_TRUE(found) << found.error().Text();
  // Find returns the path install wrote, since the folder comes first on PATH.
  EXPECT_EQ(*found, d.Executable);

  auto r = d.Deliver(support::Context(), sampleRequest());
  ASSERT_TRUE(r) << r.error().Text();
  // The URL and note appear in String only because the reply set them.
  EXPECT_EQ(r->String(),
            "agent=\"lib-owner\" kind=slack id=\"C1\" state=sent driver=plugin:modpact-contact-slack "
            "url=\"https://chat/1\" note=\"queued\"");
  EXPECT_EQ(err_.str(), "plugin modpact-contact-slack: args=0\n");
  // Contact members appear as MarshalJSON writes them, with the x-team extension inline, and
  // "dry-run" is false.
  EXPECT_EQ(testkit::ReadFile(dir_ / "request.json"),
            "{\"protocol\":1,\"kind\":\"slack\",\"intent\":\"question\",\"module\":\"acme-lib\","
            "\"origin\":\"https://git.example/acme/lib\",\"contact\":{\"channel\":\"ops\",\"intents\":[\"*\"],"
            "\"kind\":\"slack\",\"x-team\":\"core\"},\"message\":\"Does \\u003cb\\u003e \\u0026 c work?\\n\","
            "\"dry-run\":false}\n");
}

// grep reads the request from standard input, and the script exits 9 unless dry-run is true.
// Success proves the flag reaches the plug-in, and the state "instruction" is kept as given.
TEST_F(PluginTest, DryRunReachesThePluginAndItsReplyIsTakenAsItComes) {
  Driver d = install("slack",
                     "grep -q '\"dry-run\":true' || exit 9\n"
                     "printf '{\"state\":\"instruction\",\"note\":\"post it yourself\"}'\n");
  contact::Request req = sampleRequest();
  req.DryRun = true;
  auto r = d.Deliver(support::Context(), req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->String(),
            "agent=\"lib-owner\" kind=slack id=\"\" state=instruction driver=plugin:modpact-contact-slack "
            "note=\"post it yourself\"");
}

TEST_F(PluginTest, FailuresEachHaveTheirMessage) {
  // Only prefixes are compared, because parse errors add text after "invalid response: ". A kill
  // maps to -1, and an empty script exits 0 with no output, which is an invalid response. Two
  // objects, or text after one, break the rule of a single object. A reply without a state gives
  // the invalid state "".
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"exit 2\n", "plugin modpact-contact-slack: refused request"},
      {"exit 3\n", "plugin modpact-contact-slack: failed (exit 3)"},
      {"kill -KILL $$\n", "plugin modpact-contact-slack: failed (exit -1)"},
      {"echo not json\n", "plugin modpact-contact-slack: invalid response: "},
      {"", "plugin modpact-contact-slack: invalid response: "},
      {"echo '[1]'\n", "plugin modpact-contact-slack: invalid response: "},
      {"echo '{\"state\":7}'\n", "plugin modpact-contact-slack: invalid response: "},
      {"echo '{\"state\":\"sent\"}{\"state\":\"sent\"}'\n",
       "plugin modpact-contact-slack: response must contain one JSON object"},
      {"echo '{\"state\":\"sent\"} done'\n", "plugin modpact-contact-slack: response must contain one JSON object"},
      {"echo '{\"state\":\"done\"}'\n", "plugin modpact-contact-slack: invalid state \"done\""},
      {"echo '{\"state\":\"Sent\"}'\n", "plugin modpact-contact-slack: invalid state \"Sent\""},
      {"echo '{\"id\":\"x\"}'\n", "plugin modpact-contact-slack: invalid state \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Driver d = install("slack", c.body);
    auto r = d.Deliver(support::Context(), sampleRequest());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
  }
}

// The file has no execute bit, so the run itself fails, and exitCodeOf's fallback reports it as
// exit 1.
TEST_F(PluginTest, NotExecutableFailsWithExitOne) {
  Driver d = install("slack", "exit 0\n");
  dir_.Write("plain", "#!/bin/sh\nexit 0\n", false);
  d.Executable = dir_ / "plain";
  auto r = d.Deliver(support::Context(), sampleRequest());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "plugin modpact-contact-slack: failed (exit 1)");
}

// Leading blanks and trailing blank lines around a single object are accepted.
TEST_F(PluginTest, AReplyWithALineFeedIsOneObject) {
  Driver d = install("slack", "printf '  {\"state\":\"created\",\"id\":\"7\"}\\n\\n'\n");
  auto r = d.Deliver(support::Context(), sampleRequest());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "7");
  EXPECT_EQ(r->State, "created");
}

// Blank and whitespace-only lines vanish, and the carriage returns and ESC are dropped, leaving
// "[31m". The tab before "second" is removed by the per-line trim. The lines are forwarded even
// though exit 3 fails the delivery.
TEST_F(PluginTest, DiagnosticsAreCleanedAndComeBeforeTheFailure) {
  Driver d = install("slack",
                     "printf '\\n  first line\\r\\n\\n\\tsecond\\033[31m red\\r\\n   \\n' >&2\n"
                     "exit 3\n");
  auto r = d.Deliver(support::Context(), sampleRequest());
  ASSERT_FALSE(r);
  EXPECT_EQ(err_.str(),
            "plugin modpact-contact-slack: first line\n"
            "plugin modpact-contact-slack: second[31m red\n");
}

// 300ms is formatted as "300ms". The 20-second bound shows Deliver returned without waiting for
// the background sleep that still holds the pipe.
TEST_F(PluginTest, TimesOutEvenWhenAChildHoldsTheOutput) {
  // The plug-in leaves a child behind that keeps its output pipe open.
  Driver d = install("slack", "sleep 30 &\nsleep 30\n");
  d.Timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = d.Deliver(support::Context(), sampleRequest());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "plugin modpact-contact-slack: timed out after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// These kinds get the fixed message, while a kind with no program fails through the lookup itself.
TEST_F(PluginTest, FindRefusesKindsThatCannotNameAProgram) {
  for (const char* kind : {"", "  ", "a/b", "..\\x"}) {
    auto r = Find(kind);
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error().Text(), "contact kind cannot name a PATH plugin");
  }
  EXPECT_FALSE(Find("absent-kind"));
}

// "." comes first on PATH and the planted program sits in the working folder, yet Find still
// fails, since results relative to the working folder are refused.
TEST_F(PluginTest, APluginInTheWorkingFolderIsNeverFound) {
  TempDir work{"modpact-plugin-cwd-"};
  work.Write(std::string(kNamePrefix) + "planted", "#!/bin/sh\nexit 0\n", true);
  testkit::CwdGuard cwd(work.path());
  testkit::EnvGuard path("PATH", ".:" + dir_.path());
  EXPECT_FALSE(Find("planted"));
}

TEST(PluginDriver, TheCommandsDeadlineIsNamedWhenItComesFirst) {
  // With the default time-out of a minute, the command's deadline (such as
  // --timeout 1s) is what ends the plug-in, and the message says so.
  Driver d;
  d.ContactKind = "x";
  d.Executable = "/bin/sleep";  // never reached: the context has already ended
  // Sleeping 5ms past a 1ns deadline makes sure ctx has expired before Deliver derives runCtx, and
  // d.Timeout, left at zero, means 60 seconds.
  support::Context ctx = support::Context().WithTimeout(std::chrono::nanoseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // An empty request still marshals, so the failure can only come from the deadline.
  auto r = d.Deliver(ctx, contact::Request{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "plugin modpact-contact-x: timed out at the command's deadline");
}

TEST_F(PluginTest, ACancelledCommandReportsThePluginAsEndedByASignal) {
  // The connection of an assistant ends: the command is cancelled and the
  // plug-in killed.
  Driver d = install("slack", "sleep 30\n");
  // Another thread cancels after 300ms. exitCodeOf maps Canceled to -1, so the message matches a
  // plug-in killed by a signal. The join comes before the assertions so the thread never outlives
  // the test.
  support::Context ctx = support::Context().WithCancel();
  std::thread cancel([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.Cancel();
  });
  auto r = d.Deliver(ctx, sampleRequest());
  cancel.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "plugin modpact-contact-slack: failed (exit -1)");
}

}  // namespace
}  // namespace modpact::plugin
