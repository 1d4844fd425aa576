// The instruction driver: the fallback of every contact kind without a
// driver of its own. It delivers nothing and touches no network, file or
// program; its record tells a human (or an assistant) where and how to
// deliver the message.
#pragma once

#include <string>

#include "internal/contact/contact.h"

namespace modpact::instruction {

class Driver : public contact::Driver {
 public:
  // The kind served, which chooses the instruction (not the contact's own
  // kind).
  std::string ContactKind;

  explicit Driver(std::string kind) : ContactKind(std::move(kind)) {}

  // The instruction record for the request's contact; it never fails and
  // does not consult the context.
  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return ContactKind; }
};

}  // namespace modpact::instruction
