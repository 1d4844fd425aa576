#include "internal/contact/instruction/instruction.h"

#include <string_view>

#include "internal/contact/forge/forge.h"
#include "internal/support/text/text.h"

namespace modpact::instruction {
namespace {

bool isChat(std::string_view kind) {
  return kind == "slack" || kind == "teams" || kind == "discord" || kind == "telegram" || kind == "mattermost";
}

bool isIssue(std::string_view kind) {
  return kind == "github-issue" || kind == "gitlab-issue" || kind == "gitea-issue" || kind == "bitbucket-issue";
}

// A chat destination: the kind, then server=, channel= and handle= for the
// fields that are set, joined by single blanks.
std::string destination(std::string_view kind, const manifest::Contact& c) {
  std::string d(kind);
  if (!c.Server.empty()) d += " server=" + c.Server;
  if (!c.Channel.empty()) d += " channel=" + c.Channel;
  if (!c.Handle.empty()) d += " handle=" + c.Handle;
  return d;
}

}  // namespace

support::Result<contact::Record> Driver::Deliver(const support::Context&, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  const std::string_view kind = ContactKind;
  if (isIssue(kind)) return forge::Instruction(req.Agent, kind, req.Message, c);

  contact::Record r;
  r.Agent = req.Agent;
  r.Kind = ContactKind;
  r.State = "instruction";
  r.Driver = "instruction";
  if (kind == "url") {
    r.ID = c.URL;
    r.Instruction = "open " + c.URL + " and send the supplied message";
  } else if (kind == "jira") {
    r.ID = c.URL;
    r.Instruction = "create an issue in " + c.Project + " at " + c.URL;
  } else if (kind == "email") {
    r.ID = c.Address;
    r.Instruction = "email the supplied message to " + c.Address;
    if (!c.SubjectPrefix.empty()) r.Instruction += " with subject prefix " + c.SubjectPrefix;
  } else if (isChat(kind)) {
    r.ID = destination(kind, c);
    r.Instruction = "send the supplied message via " + r.ID;
  } else if (kind == "azure-boards") {
    // A command to paste into a shell: each value is one shell word, so
    // blanks, quotes and "$" in it stay part of the value.
    using support::text::ShellWord;
    r.ID = c.Organization + "/" + c.Project;
    r.Instruction = "run az boards work-item create --org " + ShellWord(c.Organization) + " --project " +
                    ShellWord(c.Project) + " --type " + ShellWord(c.IssueType) + " --title " +
                    ShellWord(forge::Title(req.Message));
  } else {
    r.ID = ContactKind;
    r.Instruction = "deliver the supplied message using declared contact kind " + ContactKind;
  }
  return r;
}

}  // namespace modpact::instruction
