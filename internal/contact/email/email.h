// The e-mail driver: one plain-text message to the contact's address,
// handed to the consumer's sendmail, else submitted to the consumer's SMTP
// server, else an instruction for a human.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/contact/contact.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::email {

class Driver : public contact::Driver {
 public:
  // The hooks; an absent one takes its default: the search-path lookup,
  // runSendmail and the process environment ("" for an unset variable).
  std::function<support::Result<std::string>(std::string_view)> LookPath;
  std::function<support::Status(const support::Context&, const std::string& path, const std::vector<std::string>& args,
                                std::string_view input)>
      Run;
  std::function<std::string(std::string_view)> Getenv;

  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return "email"; }

  // sendSMTP submits the message over implicit TLS to the server of the
  // smtps URL, authenticated as the URL's user with the password.
  support::Status sendSMTP(const support::Context& ctx, std::string_view smtpURL, std::string_view password,
                           std::string_view recipient, std::string_view message) const;
};

// ParseAddress reads one RFC 5322 address, bare or as a display name with
// the address in angle brackets, and gives the address in its RFC 5322
// form (a local part that needs quotes keeps them). No control character
// is accepted anywhere; nothing for an address that does not parse.
std::optional<std::string> ParseAddress(std::string_view text);

// rfc5322 is the message: To, Subject (the prefix and the title, without
// control characters), the MIME headers of 8-bit UTF-8 text, an empty line
// and the message with CRLF line ends.
std::string rfc5322(std::string_view recipient, std::string_view subjectPrefix, std::string_view message);

// runSendmail runs the program with the message as its input; a failure is
// "FAILURE: OUTPUT" with both output streams together, trimmed.
support::Status runSendmail(const support::Context& ctx, const std::string& path, const std::vector<std::string>& args,
                            std::string_view message);

}  // namespace modpact::email
