// The e-mail driver: one plain-text message to the contact's address,
// handed to the consumer's sendmail, else submitted to the consumer's SMTP
// server, else an instruction for a human.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/contact/contact.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/tls/tls.h"

namespace modpact::email {

// What an authentication learns of the server when it starts.
struct ServerInfo {
  std::string Name;               // the host the session was started for
  bool TLS = false;               // whether the connection is encrypted
  std::vector<std::string> Auth;  // the mechanisms the server advertises
};

// An SMTP authentication: its mechanism and first response, then an answer
// to each reply of the server until it has nothing more to send.
class SMTPAuth {
 public:
  virtual ~SMTPAuth() = default;
  virtual support::Result<std::pair<std::string, std::string>> Start(const ServerInfo& server) = 0;
  // The reply's text (decoded for a challenge, which more tells); nothing
  // when the exchange is complete.
  virtual support::Result<std::optional<std::string>> Next(std::string_view fromServer, bool more) = 0;
};

// PLAIN authentication for the host: refused on a connection that is
// neither encrypted nor to localhost, and towards a server of another name,
// so the password never travels in the clear or to a server it was not
// meant for.
std::unique_ptr<SMTPAuth> PlainAuth(std::string identity, std::string user, std::string password, std::string host);

class Driver : public contact::Driver {
 public:
  // The hooks; an absent one takes its default: the search-path lookup,
  // runSendmail, the process environment ("" for an unset variable), a TLS
  // dial over TCP (support::tls::Dial) and PlainAuth with an empty identity.
  std::function<support::Result<std::string>(std::string_view)> LookPath;
  std::function<support::Status(const support::Context&, const std::string& path, const std::vector<std::string>& args,
                                std::string_view input)>
      Run;
  std::function<std::string(std::string_view)> Getenv;
  std::function<support::Result<std::unique_ptr<support::tls::Conn>>(
      const support::Context&, const std::string& address, const support::tls::Config&)>
      DialTLS;
  std::function<std::unique_ptr<SMTPAuth>(const std::string& host, const std::string& user,
                                          const std::string& password)>
      Auth;

  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return "email"; }

  // sendSMTP submits the message over implicit TLS to the server of the
  // smtps URL, authenticated as the URL's user with the password. Once the
  // server has accepted the message the delivery has succeeded, whatever
  // the answer to QUIT.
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
