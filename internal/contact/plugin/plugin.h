// The plug-in driver: a consumer takes over the delivery of a contact kind
// by installing "modpact-contact-KIND" on its search path. The plug-in gets
// one JSON request on its standard input, answers with one JSON reply on its
// standard output, refuses with exit status 2, fails with any other non-zero
// status, and writes diagnostics on standard error, which are passed on to
// the user.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "internal/contact/contact.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::plugin {

// The prefix of every plug-in's program name.
inline constexpr std::string_view kNamePrefix = "modpact-contact-";

// Find looks the plug-in of a contact kind up on the search path. A kind
// that is blank, or holds a slash or a backslash, names no plug-in. A result
// relative to the working folder is refused, so a planted
// "./modpact-contact-x" is never a plug-in.
support::Result<std::string> Find(std::string_view kind);

class Driver : public contact::Driver {
 public:
  std::string ContactKind;           // the kind served
  std::string Executable;            // the path that Find returned
  support::Duration Timeout{};       // 60 seconds when zero or negative
  std::ostream* Stderr = nullptr;    // the plug-in's diagnostics; dropped when null

  // "modpact-contact-" and the kind: how every message names the plug-in.
  std::string Name() const;

  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return ContactKind; }

  // Writes each non-empty line of the plug-in's standard error as
  // "plugin NAME: LINE", with control characters other than line feeds and
  // tabs removed, so that carriage returns cannot overwrite the terminal.
  void forwardStderr(std::string_view captured) const;
};

}  // namespace modpact::plugin
