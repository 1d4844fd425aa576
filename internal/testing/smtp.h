// A scripted SMTP server over implicit TLS on 127.0.0.1, with the server
// certificate of a TestCA: it records every byte its clients send, takes
// AUTH PLAIN for one user and password, removes dot-stuffing from the
// messages it accepts, and answers any command as a test tells it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/http.h"

namespace modpact::testkit {

// A TCP socket listening on 127.0.0.1 and a free port; connections wait in
// its backlog until accepted.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener ListenOnLoopback();

class SmtpServer {
 public:
  // kClose as a reply closes the connection instead of answering.
  static constexpr const char* kClose = "";

  SmtpServer(const TestCA& ca, std::string user, std::string password);
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // The reply to the greeting ("greeting"), to a command by its verb
  // ("EHLO", "HELO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"), or to the end
  // of the data ("."): lines without their CRLF, joined by "\n". Set before
  // the client connects. The defaults: "220 ...", an EHLO that offers
  // 8BITMIME, SMTPUTF8 and AUTH PLAIN, 235 or 535 by the credentials, 250,
  // 354, 250 and "221 ...", then the end of the connection.
  void Reply(const std::string& verb, std::string reply);

  int Port() const { return port_; }
  // Everything the clients sent, session after session, as sent.
  std::string Transcript();
  // The messages accepted, without their dot-stuffing and final ".".
  std::vector<std::string> Messages();
  // Sessions that ended because the client closed the connection.
  int ClosedByClient();

 private:
  void serve();
  void session(int fd);

  std::string user_, password_;
  void* ctx_ = nullptr;  // SSL_CTX
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::string transcript_;
  std::vector<std::string> messages_;
  int closedByClient_ = 0;
};

}  // namespace modpact::testkit
