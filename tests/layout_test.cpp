// A manifest laid out by hand keeps its layout through the commands that
// edit it: only the lines of the edited entries change.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace modpact::e2e {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// The hand layout has padded end-of-line comments, two blank lines, a standalone comment and an
// empty flow list, all of which the edits must keep.
const std::string kLaidOut =
    "schema: 1   # two\n"
    "module:\n"
    "  id: y1      # aligned\n"
    "\n"
    "\n"
    "# block\n"
    "agents: []   # none\n";

// Puts "\r" before each "\n", so "a\nb\n" becomes "a\r\nb\r\n"; a "\r" already in the input is not
// checked for.
std::string Crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(EditLayout, CommandsKeepEveryByteTheyDoNotEdit) {
  struct Step {
    std::vector<std::string> words;
    std::string out;
  };
  const std::vector<Step> steps = {
      {{"export", "add", "npm", "y1"}, "added npm export y1\n"},
      {{"agent", "add", "dan", "--role", "owner"}, "added agent dan\n"},
      {{"policy", "set", "change=owner"}, "updated policy (1 intent mapping(s))\n"},
  };
  // exports goes inside module, before the blank lines; the agent goes into the existing flow list
  // and keeps its comment; policy is appended at the end.
  const std::string want =
      "schema: 1   # two\n"
      "module:\n"
      "  id: y1      # aligned\n"
      "  exports:\n"
      "    - ecosystem: npm\n"
      "      name: y1\n"
      "\n"
      "\n"
      "# block\n"
      "agents: [{name: dan, role: owner}]   # none\n"
      "policy:\n"
      "  intents:\n"
      "    change: owner\n";
  // The same steps run on LF and on CRLF input, and the output must keep whichever line ending the
  // input used.
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "crlf" : "lf");
    Sandbox sb;
    const std::string path = sb.Dir() + "/pactmodule.yml";
    WriteFile(path, crlf ? Crlf(kLaidOut) : kLaidOut);
    for (const Step& s : steps) {
      Result r = sb.Run(s.words);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, s.out);
    }
    EXPECT_EQ(ReadFile(path), crlf ? Crlf(want) : want);
    Result v = sb.Run({"validate"});
    EXPECT_EQ(v.code, 0) << v.err;
  }
}

}  // namespace
}  // namespace modpact::e2e
