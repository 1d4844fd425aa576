/*
 * Tests the instruction driver, which only builds a record telling a person where and how to
 * deliver a message. deliver runs a fresh Driver of the given kind with agent "lib-owner" and
 * fails the test when Deliver errs. TextPerKind checks the ID and text for each family of kinds,
 * with the contact's own kind overwritten. The Azure Boards test feeds each produced command to sh
 * to show that every value reads back as exactly one word.
 */
#include "internal/contact/instruction/instruction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/contact/forge/forge.h"
#include "internal/testing/testing.h"

namespace modpact::instruction {
namespace {

// value_or gives an empty record after a failed delivery, so the remaining expectations still run
// and report, rather than value() throwing.
contact::Record deliver(const std::string& kind, const manifest::Contact& c, const std::string& message = "Hi") {
  contact::Request req;
  req.Agent = "lib-owner";
  req.Contact = c;
  req.Message = message;
  auto r = Driver(kind).Deliver(support::Context(), req);
  EXPECT_TRUE(r.has_value());
  return r.value_or(contact::Record{});
}

TEST(Instruction, TextPerKind) {
  manifest::Contact url;
  url.URL = "https://lib.example/help";
  manifest::Contact jira;
  jira.URL = "https://jira.example.com";
  jira.Project = "LIB";
  manifest::Contact mail;
  mail.Address = "lib@example.com";
  manifest::Contact prefixed = mail;
  prefixed.SubjectPrefix = "[lib]";
  manifest::Contact chat;
  chat.Channel = "ops";
  chat.Handle = "lib-bot";
  manifest::Contact server = chat;
  server.Server = "chat-main";
  manifest::Contact issue;
  issue.Repo = "acme/lib";
  manifest::Contact none;

  struct Case {
    std::string kind;
    manifest::Contact contact;
    std::string id, instruction;
  };
  // Chat kinds list the fields that are set in the order server, channel, handle, and with none
  // set the ID is just the kind. Issue kinds are built by forge::Instruction: github and bitbucket
  // get a new-issue URL with body and title from "Hi", and gitea gets only a text naming the repo,
  // with an empty ID. Kinds such as a2a and x-pager fall to the generic text that names the kind.
  const Case cases[] = {
      {"url", url, "https://lib.example/help", "open https://lib.example/help and send the supplied message"},
      {"jira", jira, "https://jira.example.com", "create an issue in LIB at https://jira.example.com"},
      {"email", mail, "lib@example.com", "email the supplied message to lib@example.com"},
      {"email", prefixed, "lib@example.com", "email the supplied message to lib@example.com with subject prefix [lib]"},
      {"slack", chat, "slack channel=ops handle=lib-bot", "send the supplied message via slack channel=ops handle=lib-bot"},
      {"mattermost", server, "mattermost server=chat-main channel=ops handle=lib-bot",
       "send the supplied message via mattermost server=chat-main channel=ops handle=lib-bot"},
      {"teams", none, "teams", "send the supplied message via teams"},
      {"discord", none, "discord", "send the supplied message via discord"},
      {"telegram", none, "telegram", "send the supplied message via telegram"},
      // Empty fields leave their place empty.
      {"url", none, "", "open  and send the supplied message"},
      {"github-issue", issue, "https://github.com/acme/lib/issues/new?body=Hi&title=Hi",
       "create an issue using https://github.com/acme/lib/issues/new?body=Hi&title=Hi"},
      {"gitea-issue", issue, "", "create an issue in acme/lib"},
      {"bitbucket-issue", issue, "https://bitbucket.org/acme/lib/issues/new?body=Hi&title=Hi",
       "create an issue using https://bitbucket.org/acme/lib/issues/new?body=Hi&title=Hi"},
      {"a2a", url, "a2a", "deliver the supplied message using declared contact kind a2a"},
      {"x-pager", none, "x-pager", "deliver the supplied message using declared contact kind x-pager"},
      // The driver's kind decides, not the contact's.
      {"http", url, "http", "deliver the supplied message using declared contact kind http"},
  };
  for (const auto& c : cases) {
    manifest::Contact contact = c.contact;
    // With the contact's kind set to "something-else", the record's kind and text can only come
    // from the driver's ContactKind.
    contact.Kind = "something-else";
    contact::Record r = deliver(c.kind, contact);
    EXPECT_EQ(r.Agent, "lib-owner");
    EXPECT_EQ(r.Kind, c.kind);
    EXPECT_EQ(r.ID, c.id) << c.kind;
    EXPECT_EQ(r.State, "instruction");
    EXPECT_EQ(r.Driver, "instruction");
    EXPECT_EQ(r.Instruction, c.instruction) << c.kind;
    // None of these records carries a URL or a note, whatever the kind.
    EXPECT_EQ(r.URL, "");
    EXPECT_EQ(r.Note, "");
  }

  // String writes agent, kind, id, state, instruction and driver, and quotes only the agent, id
  // and instruction here. The empty URL and note are left out.
  EXPECT_EQ(deliver("slack", chat).String(),
            R"(agent="lib-owner" kind=slack id="slack channel=ops handle=lib-bot" state=instruction)"
            R"( instruction="send the supplied message via slack channel=ops handle=lib-bot" driver=instruction)");
}

// An org with a blank is quoted, an empty type becomes '', and the title is the message's first
// line without "# ". The last two cases carry quotes, "$", backquotes, "\", "*" and non-ASCII
// text.
TEST(Instruction, AzureBoardsCommandReadsBackThroughAShell) {
  struct Case {
    std::string org, project, type, message;
    std::string instruction;  // empty: not compared
  };
  const Case cases[] = {
      {"my org", "Core", "Task", "Fix login\nsteps",
       "run az boards work-item create --org 'my org' --project Core --type Task --title 'Fix login'"},
      {"acme", "Core", "", "# Crash",
       "run az boards work-item create --org acme --project Core --type '' --title Crash"},
      {"it's", "a\"b", "$HOME", "`id` and $(id) 'quoted' \\ *", ""},
      {"https://dev.azure.com/acme", "p,q=r@s%t+u", "User Story", "##   caf\u00e9 \u2603", ""},
  };
  for (const auto& c : cases) {
    manifest::Contact contact;
    contact.Organization = c.org;
    contact.Project = c.project;
    contact.IssueType = c.type;
    contact::Record r = deliver("azure-boards", contact, c.message);
    EXPECT_EQ(r.ID, c.org + "/" + c.project);
    // The last two cases have no expected text; only the shell round trip below checks them.
    if (!c.instruction.empty()) {
      EXPECT_EQ(r.Instruction, c.instruction);
    }

    const std::string prefix = "run ";
    ASSERT_TRUE(r.Instruction.starts_with(prefix)) << r.Instruction;
    // "set --" makes the command's words after "run " the positional parameters, and the loop
    // prints each one in brackets, so empty words and inner blanks stay visible. Any value the
    // shell could expand or split would show as extra or changed words.
    const std::string script = "set -- " + r.Instruction.substr(prefix.size()) + "\nfor a; do printf '[%s]\\n' \"$a\"; done\n";
    const std::string out = testkit::RunTool("", "sh", {"-c", script});
    std::string want;
    for (const std::string& w : std::vector<std::string>{"az", "boards", "work-item", "create", "--org", c.org,
                                                         "--project", c.project, "--type", c.type, "--title",
                                                         forge::Title(c.message)}) {
      want += "[" + w + "]\n";
    }
    EXPECT_EQ(out, want) << r.Instruction;
  }
}

}  // namespace
}  // namespace modpact::instruction
