/*
 * Checks Record::String against literal lines: which optional fields appear, the fixed field
 * order, and when kind, state and driver are printed bare or quoted.
 */
#include "internal/contact/contact.h"

#include <gtest/gtest.h>

namespace modpact::contact {
namespace {

// The arguments follow the declared field order of Record (Agent, Kind, ID, State, Driver, URL,
// Note, Instruction) because the aggregate initialiser below is positional.
Record rec(std::string agent, std::string kind, std::string id, std::string state, std::string driver = "",
           std::string url = "", std::string note = "", std::string instruction = "") {
  return Record{std::move(agent), std::move(kind), std::move(id), std::move(state),
                std::move(driver), std::move(url), std::move(note), std::move(instruction)};
}

TEST(Record, StringPrintsTheSetFieldsInTheirOrder) {
  struct Case {
    Record r;
    std::string want;
  };
  // Instruction prints before driver even though it is declared last. An empty record still prints
  // all four leading fields. The non-ASCII "café" is quoted because only ASCII word characters
  // stay bare.
  const Case cases[] = {
      {rec("lib-owner", "email", "lib@example.com", "sent"), R"(agent="lib-owner" kind=email id="lib@example.com" state=sent)"},
      {Record{}, R"(agent="" kind= id="" state=)"},
      {rec("a", "slack", "slack channel=ops", "instruction", "instruction", "", "",
           "send the supplied message via slack channel=ops"),
       R"(agent="a" kind=slack id="slack channel=ops" state=instruction)"
       R"( instruction="send the supplied message via slack channel=ops" driver=instruction)"},
      {rec("a", "github-issue", "https://x/1", "created", "gh", "https://x/1", "first \"one\""),
       R"(agent="a" kind=github-issue id="https://x/1" state=created driver=gh url="https://x/1" note="first \"one\"")"},
      {rec("a", "x-chat", "", "unknown", "plugin:modpact-contact-x-chat", "", "n\tb"),
       R"(agent="a" kind=x-chat id="" state=unknown driver=plugin:modpact-contact-x-chat note="n\tb")"},
      {rec("a", "a2a", "t-1", "TASK_STATE_WORKING", "a2a"),
       R"(agent="a" kind=a2a id="t-1" state=TASK_STATE_WORKING driver=a2a)"},
      {rec("a", "exec", "ok", "sent", "exec:/usr/bin/notify+x"),
       R"(agent="a" kind=exec id="ok" state=sent driver=exec:/usr/bin/notify+x)"},
      // Foreign kinds, states and drivers that could forge a field or a line
      // are quoted; so is anything outside the plain ASCII word characters.
      {rec("a", "x state=created", "i", "done\nagent=\"b\" kind=email", "plugin:a b"),
       R"(agent="a" kind="x state=created" id="i" state="done\nagent=\"b\" kind=email" driver="plugin:a b")"},
      {rec("a", "k\"", "", "caf\u00e9", "d=1"), R"(agent="a" kind="k\"" id="" state="café" driver="d=1")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.String(), c.want);
}

}  // namespace
}  // namespace modpact::contact
