/*
 * Runs a single-threaded SMTP server for tests. ListenOnLoopback supplies the socket, and a
 * background thread accepts one connection at a time and hands it to session, which does the TLS
 * handshake and then loops reading a line and answering it. Replies come from the map that Reply
 * fills, falling back to built-in answers. Every received byte, each accepted message and each
 * client-closed session is stored under mu_ for the test to read. The stop flag is only checked
 * between connections, so a session still running delays the destructor.
 */
#include "internal/testing/smtp.h"

#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "internal/support/text/text.h"

namespace modpact::testkit {
namespace {

SSL_CTX* Ctx(void* p) { return static_cast<SSL_CTX*>(p); }

std::string Verb(std::string_view line) {
  std::string verb;
  // Upper-cases the first word, up to a space or line end, so "ehlo host\r\n" gives "EHLO" and
  // verbs match whatever case the client sends.
  for (char c : line.substr(0, line.find_first_of(" \r\n"))) verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb;
}

}  // namespace

LoopbackListener ListenOnLoopback() {
  LoopbackListener l;
  l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(l.fd, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  l.port = ntohs(addr.sin_port);
  return l;
}

SmtpServer::SmtpServer(const TestCA& ca, std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  // A client that leaves makes a write fail rather than end the test.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx, ca.CertFile().c_str()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, ca.KeyFile().c_str(), SSL_FILETYPE_PEM), 1);

  const LoopbackListener l = ListenOnLoopback();
  fd_ = l.fd;
  port_ = l.port;
  thread_ = std::thread([this] { serve(); });
}

SmtpServer::~SmtpServer() {
  stop_ = true;
  thread_.join();
  close(fd_);
  SSL_CTX_free(Ctx(ctx_));
}

void SmtpServer::Reply(const std::string& verb, std::string reply) {
  std::lock_guard lock(mu_);
  replies_[verb] = std::move(reply);
}

std::string SmtpServer::Transcript() {
  std::lock_guard lock(mu_);
  return transcript_;
}

std::vector<std::string> SmtpServer::Messages() {
  std::lock_guard lock(mu_);
  return messages_;
}

int SmtpServer::ClosedByClient() {
  std::lock_guard lock(mu_);
  return closedByClient_;
}

void SmtpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // A client that stalls cannot hold the test for ever.
    timeval limit{10, 0};
    // With this limit, a silent client makes SSL_read fail after ten seconds, which ends the
    // session and counts it as closed by the client.
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    session(conn);
    close(conn);
  }
}

void SmtpServer::session(int fd) {
  SSL* ssl = SSL_new(Ctx(ctx_));
  SSL_set_fd(ssl, fd);
  // A failed handshake, such as a client speaking plaintext, drops the connection with nothing
  // added to the transcript.
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  auto reply = [&](const std::string& verb, const std::string& fallback) {
    std::string text;
    {
      std::lock_guard lock(mu_);
      auto it = replies_.find(verb);
      text = it == replies_.end() ? fallback : it->second;
    }
    // kClose is the empty string, so an empty reply closes the connection instead of sending a
    // blank line; the false return ends the session loop.
    if (text == kClose) return false;
    std::string wire;
    // Reply lines are joined by "\n". Each of these becomes CRLF and one more CRLF ends the last
    // line, so "250-a\n250 b" goes out as "250-a\r\n250 b\r\n".
    for (char c : text) wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
    wire += "\r\n";
    return SSL_write(ssl, wire.data(), static_cast<int>(wire.size())) > 0;
  };
  std::string pending;
  // The next line as sent, its line end included; false at the end.
  auto readLine = [&](std::string& line) {
    for (;;) {
      if (const size_t lf = pending.find('\n'); lf != std::string::npos) {
        line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        return true;
      }
      char buf[4096];
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      // Bytes go into the transcript as they arrive, before being split into lines, so it holds
      // exactly what was sent, including bytes past the current line.
      std::lock_guard lock(mu_);
      transcript_.append(buf, static_cast<size_t>(n));
      pending.append(buf, static_cast<size_t>(n));
    }
  };

  bool open = reply("greeting", "220 test.example ESMTP");
  bool inData = false;
  std::string data;
  std::string line;
  while (open) {
    if (!readLine(line)) {
      std::lock_guard lock(mu_);
      ++closedByClient_;
      break;
    }
    if (inData) {
      if (line == ".\r\n") {
        inData = false;
        {
          std::lock_guard lock(mu_);
          messages_.push_back(data);
        }
        data.clear();
        open = reply(".", "250 2.0.0 queued");
      } else {
        // A leading dot is removed from any data line, so "..x\r\n" is stored as ".x\r\n"; the
        // lone ".\r\n" checked above ends the message.
        data += line.starts_with('.') ? line.substr(1) : line;
      }
      continue;
    }
    const std::string verb = Verb(line);
    std::string fallback = "250 2.0.0 ok";
    if (verb == "EHLO") {
      fallback = "250-test.example\n250-8BITMIME\n250-SMTPUTF8\n250 AUTH PLAIN";
    } else if (verb == "AUTH") {
      const std::vector<std::string> words = support::text::Fields(line);
      auto decoded = words.size() == 3 ? support::text::DecodeBase64(words[2]) : std::nullopt;
      // AUTH PLAIN carries base64 of an empty authorization id, a NUL, the user, a NUL and the
      // password. Only the form with that response on the command line itself can succeed.
      const std::string want = std::string(1, '\0') + user_ + std::string(1, '\0') + password_;
      fallback = words.size() == 3 && words[1] == "PLAIN" && decoded == want ? "235 2.7.0 Authentication successful"
                                                                              : "535 5.7.8 Authentication credentials invalid";
    } else if (verb == "DATA") {
      fallback = "354 End data with <CR><LF>.<CR><LF>";
    } else if (verb == "QUIT") {
      fallback = "221 2.0.0 Bye";
    } else if (verb != "HELO" && verb != "MAIL" && verb != "RCPT") {
      fallback = "500 5.5.2 Error: command not recognized";
    }
    open = reply(verb, fallback);
    if (open && verb == "DATA") {
      std::lock_guard lock(mu_);
      auto it = replies_.find("DATA");
      // The session treats what follows as message data only when DATA was answered with 354,
      // whether by default or by the test; a test that rejects DATA keeps the session reading
      // commands.
      inData = it == replies_.end() || it->second.starts_with("354");
    }
    if (verb == "QUIT") break;
  }
  SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace modpact::testkit
