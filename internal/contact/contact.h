// The delivery contract of every contact driver: the request that the
// contact command hands to a driver, the record the driver gives back (for a
// real delivery and for an instruction to a human alike), and the driver
// interface itself.
#pragma once

#include <string>
#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::contact {

// One delivery, filled by the contact command.
struct Request {
  std::string Agent;         // name of the routed agent
  std::string Intent;        // the intent
  std::string Module;        // module.id of the dependency's manifest
  std::string Origin;        // module.repository of the dependency's manifest (may be empty)
  manifest::Contact Contact; // the chosen contact, whole, extension keys included
  std::string Message;       // the message exactly as read
  bool Wait = false;         // "--wait": an A2A driver waits for the task's end
  // "--dry-run": no built-in driver sends, runs or creates anything; each
  // returns its instruction record instead. A plug-in gets the flag and
  // decides itself.
  bool DryRun = false;
};

// The outcome of a delivery; every field is empty when not set.
struct Record {
  std::string Agent;        // the routed agent's name
  std::string Kind;         // the contact kind
  std::string ID;           // what identifies the delivery, or the destination an instruction names
  std::string State;        // "sent", "created", "instruction", ... or a state a server reports
  std::string Driver;       // which path delivered: "instruction", "gh", "plugin:NAME", ...
  std::string URL;          // a link to what was created
  std::string Note;         // a remark from the driver or plug-in
  std::string Instruction;  // for an instruction: what a human is to do

  // The record as one line: agent=A kind=K id=I state=S, then
  // " instruction=T", " driver=D", " url=U" and " note=N", each only when
  // set, with A, I, T, U and N quoted as `text::Quote` does. K, S and D go
  // through BareOrQuoted: every value the system itself writes stands bare,
  // while one that came from another repository's manifest or a remote server
  // with a blank, quote, "=" or line feed in it is quoted, so it cannot forge
  // fields or lines of the record.
  std::string String() const;
};

// BareOrQuoted is how a record line and the driver report print a value
// that is usually a plain word (a kind, a state, a driver): unchanged when
// it is empty or made only of ASCII letters, digits and - _ . : / +, else
// quoted as `text::Quote` does.
std::string BareOrQuoted(std::string_view s);

// A contact driver, built afresh for each delivery.
class Driver {
 public:
  virtual ~Driver() = default;
  // Deliver carries out the request within the context (the command's
  // deadline). A driver that may not or cannot deliver returns an
  // instruction record, which is no error.
  virtual support::Result<Record> Deliver(const support::Context& ctx, const Request& req) = 0;
  // The kind the driver serves; nothing in the system relies on it.
  virtual std::string Kind() const = 0;
};

}  // namespace modpact::contact
