// The SMTP client of the e-mail driver: one session over a connection that
// is already open, one command at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/contact/email/email.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/tls/tls.h"

namespace modpact::email::detail {

class SMTPClient {
 public:
  // The session with the server of that host name over the connection,
  // which the caller keeps open while the client is used.
  SMTPClient(support::tls::Conn& conn, std::string host) : conn_(conn), host_(std::move(host)) {}

  // The server's greeting (220).
  support::Status Greeting(const support::Context& ctx);
  // EHLO localhost, or HELO localhost when the server refuses it; once.
  support::Status Hello(const support::Context& ctx);
  // The greeting exchange, then the authentication, when the server
  // advertises AUTH.
  support::Status Authenticate(const support::Context& ctx, SMTPAuth& auth);
  // MAIL FROM, with BODY=8BITMIME and SMTPUTF8 when the server offers them.
  support::Status Mail(const support::Context& ctx, std::string_view from);
  support::Status Rcpt(const support::Context& ctx, std::string_view to);
  // DATA and its 354.
  support::Status StartData(const support::Context& ctx);
  // The message, dot-stuffed, the end of the data and its 250.
  support::Status Body(const support::Context& ctx, std::string_view message);
  // QUIT and its 221.
  support::Status Quit(const support::Context& ctx);

 private:
  struct Reply {
    int code = 0;
    std::string text;  // the lines of the reply without their codes, joined by LF
  };
  support::Result<std::string> readLine(const support::Context& ctx);
  // A reply; an error when its code is not the one expected (0: any, one
  // digit: its class, two: its first two digits).
  support::Result<Reply> readReply(const support::Context& ctx, int expect);
  support::Result<Reply> command(const support::Context& ctx, int expect, std::string_view line);

  support::tls::Conn& conn_;
  std::string host_;
  std::string buffered_;
  bool helloDone_ = false;
  support::Status hello_;
  std::map<std::string, std::string> extensions_;  // keys upper-cased
  std::vector<std::string> mechanisms_;
};

// The message as the data of an SMTP transaction: a line that begins with
// "." gets another, every line feed is ended as CRLF, and the data ends
// with CRLF "." CRLF.
std::string DotStuff(std::string_view message);

}  // namespace modpact::email::detail
