#include "internal/contact/email/email.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "internal/contact/email/detail.h"
#include "internal/contact/forge/testing.h"
#include "internal/testing/smtp.h"
#include "internal/testing/testing.h"
#include "internal/support/text/text.h"

namespace modpact::email {
namespace {

TEST(Email, ParseAddress) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"owner@lib.example", "owner@lib.example"},
      {" Lib Owner <owner@lib.example> ", "owner@lib.example"},
      {"\"Owner, Lib\" <owner@lib.example>", "owner@lib.example"},
      {"\"a b\"@lib.example", "\"a b\"@lib.example"},
      {"\"ab\"@lib.example", "ab@lib.example"},
      {"Lib Owner owner@lib.example", std::nullopt},
      {"a@lib.example, b@lib.example", std::nullopt},
      {"a@lib.example\r\nBcc: x@evil.example", std::nullopt},
      {"\"a\rb\"@lib.example", std::nullopt},
      {"", std::nullopt},
      {"@lib.example", std::nullopt},
      {"a@", std::nullopt},
      {"a..b@lib.example", std::nullopt},
  };
  for (const Case& tc : cases) EXPECT_EQ(ParseAddress(tc.in), tc.want) << tc.in;
}

TEST(Email, MessageHeadersAndLineEnds) {
  EXPECT_EQ(rfc5322("o@l.example", " [lib]\t ", "## Crash on start\nsteps\r\nmore"),
            "To: o@l.example\r\nSubject: [lib] Crash on start\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "## Crash on start\r\nsteps\r\nmore");
  EXPECT_EQ(rfc5322("o@l.example", "", "Hi"), "To: o@l.example\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
                                              "Content-Type: text/plain; charset=UTF-8\r\n"
                                              "Content-Transfer-Encoding: 8bit\r\n\r\nHi");
  // A carriage return in the first line cannot start a header of its own.
  const std::string m = rfc5322("o@l.example", "p", "Hello\rBcc: x@evil.example\nrest");
  const std::string headers = m.substr(0, m.find("\r\n\r\n"));
  EXPECT_EQ(headers.find("\r\nBcc"), std::string::npos);
  for (char c : headers) {
    if (c != '\r' && c != '\n') {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << int(c);
    }
  }
}

struct Fixture : forge::forgetest::DriverHooks {
  Driver driver;
  Fixture() { Install(driver); }
  support::Result<contact::Record> Deliver(const std::string& address, const std::string& message, bool dry = false) {
    contact::Request req;
    req.Agent = "owner";
    req.Contact.Kind = "email";
    req.Contact.Address = address;
    req.Contact.SubjectPrefix = "[lib]";
    req.Message = message;
    req.DryRun = dry;
    return driver.Deliver(support::Context(), req);
  }
};

TEST(Email, SendmailGetsTheWordsAndTheMessage) {
  Fixture f;
  f.env["MODPACT_SMTP_URL"] = "smtp://broken";
  f.tmp.Write("sendmail",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (f.tmp / "args") + "\"\ncat > \"" + (f.tmp / "in") + "\"\n",
              true);
  auto r = f.Deliver("Lib Owner <owner@lib.example>", "Hi\nthere");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->String(), "agent=\"owner\" kind=email id=\"owner@lib.example\" state=sent driver=sendmail");
  EXPECT_EQ(testkit::ReadFile(f.tmp / "args"), "-i\n-t\n");
  EXPECT_EQ(testkit::ReadFile(f.tmp / "in"), rfc5322("owner@lib.example", "[lib]", "Hi\nthere"));

  f.tmp.Write("sendmail", "#!/bin/sh\necho 'out line'\necho 'no route' >&2\nexit 75\n", true);
  r = f.Deliver("owner@lib.example", "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "email: sendmail: exit status 75: out line\nno route");
}

TEST(Email, DryRunAddressAndSMTPSettings) {
  Fixture f;
  auto r = f.Deliver("not an address", "Hi", true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->State, "instruction");

  r = f.Deliver("a@b.example, c@d.example", "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "email: invalid address \"a@b.example, c@d.example\"");

  r = f.Deliver("owner@lib.example", "Hi");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->String(),
            "agent=\"owner\" kind=email id=\"owner@lib.example\" state=instruction "
            "instruction=\"email the supplied message to owner@lib.example with subject prefix [lib]\" "
            "driver=instruction");

  struct Case {
    std::string url, password, err;
  } cases[] = {
      {"smtp://u@mail.example", "p", "email: MODPACT_SMTP_URL must be smtps://user@host[:port]"},
      {"smtps://mail.example", "p", "email: MODPACT_SMTP_URL must be smtps://user@host[:port]"},
      {"smtps://:@mail.example", "p", "email: MODPACT_SMTP_URL must include a user"},
      {"smtps://u:inurl@mail.example", "", "email: MODPACT_SMTP_PASSWORD is required when MODPACT_SMTP_URL is set"},
  };
  for (const Case& tc : cases) {
    f.env["MODPACT_SMTP_URL"] = tc.url;
    f.env["MODPACT_SMTP_PASSWORD"] = tc.password;
    r = f.Deliver("owner@lib.example", "Hi");
    ASSERT_FALSE(r) << tc.url;
    EXPECT_EQ(r.error().Text(), tc.err);
  }
}

TEST(Email, DotStuffing) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {"", "\r\n.\r\n"},
      // A line "." would end the data early; ".x" would lose its dot.
      {".\r\n.x\r\nend", "..\r\n..x\r\nend\r\n.\r\n"},
      {"a\nb.\n.c", "a\r\nb.\r\n..c\r\n.\r\n"},
      // A dot after a lone carriage return does not start a line.
      {"a\r.b\r", "a\r.b\r\n.\r\n"},
  };
  for (const Case& tc : cases) EXPECT_EQ(detail::DotStuff(tc.in), tc.want) << tc.in;
}

TEST(Email, PlainAuthGuardsThePassword) {
  struct Case {
    ServerInfo server;
    std::string err;
  } cases[] = {
      {{"mail.example", true, {"PLAIN"}}, ""},
      {{"localhost", false, {"PLAIN"}}, ""},
      {{"mail.example", false, {"PLAIN"}}, "unencrypted connection"},
      {{"other.example", true, {"PLAIN"}}, "wrong host name"},
  };
  for (const Case& tc : cases) {
    auto auth = PlainAuth("", "me", "pw", tc.server.Name == "localhost" ? "localhost" : "mail.example");
    auto start = auth->Start(tc.server);
    if (tc.err.empty()) {
      ASSERT_TRUE(start) << tc.server.Name;
      EXPECT_EQ(start->first, "PLAIN");
      EXPECT_EQ(start->second, std::string("\0me\0pw", 6));
    } else {
      ASSERT_FALSE(start) << tc.server.Name;
      EXPECT_EQ(start.error().Text(), tc.err);
    }
  }
  auto auth = PlainAuth("", "me", "pw", "mail.example");
  EXPECT_EQ(auth->Next("", true).error().Text(), "unexpected server challenge");
  EXPECT_EQ(auth->Next("", false).value(), std::nullopt);
}

// Submission to a loopback SMTP server over TLS with the test CA's
// certificate, trusted through SSL_CERT_FILE.
struct SMTPFixture : Fixture {
  testkit::TestCA ca;
  testkit::EnvGuard roots{"SSL_CERT_FILE", ca.RootFile()};
  testkit::SmtpServer server{ca, "sender@example.org", "s3cret"};
  SMTPFixture() {
    env["MODPACT_SMTP_URL"] = fmt::format("smtps://sender%40example.org:ignored@127.0.0.1:{}", server.Port());
    env["MODPACT_SMTP_PASSWORD"] = "s3cret";
  }
  static std::string Auth(const std::string& user, const std::string& password) {
    return "AUTH PLAIN " + support::text::EncodeBase64(std::string(1, '\0') + user + std::string(1, '\0') + password) +
           "\r\n";
  }
};

TEST(EmailSMTP, SubmitsTheMessageInOneSession) {
  SMTPFixture f;
  // Lines that a server would take as the end of the data or lose a dot of,
  // and CRLF line ends that must not double their carriage returns.
  const std::string message = "Crash\n.\n..two\r\nlast line";
  auto r = f.Deliver("Lib Owner <owner@lib.example>", message);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->String(), "agent=\"owner\" kind=email id=\"owner@lib.example\" state=sent driver=smtp");
  const std::string mail = rfc5322("owner@lib.example", "[lib]", message);
  EXPECT_EQ(f.server.Transcript(),
            "EHLO localhost\r\n" + SMTPFixture::Auth("sender@example.org", "s3cret") +
                "MAIL FROM:<sender@example.org> BODY=8BITMIME SMTPUTF8\r\n"
                "RCPT TO:<owner@lib.example>\r\n"
                "DATA\r\n"
                "To: owner@lib.example\r\nSubject: [lib] Crash\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                "Crash\r\n..\r\n...two\r\nlast line\r\n.\r\n"
                "QUIT\r\n");
  ASSERT_EQ(f.server.Messages().size(), 1u);
  EXPECT_EQ(f.server.Messages()[0], mail + "\r\n");
}

TEST(EmailSMTP, ServerAnswersAndHowEachEnds) {
  const std::string greetingToAuth = "EHLO localhost\r\n" + SMTPFixture::Auth("sender@example.org", "s3cret");
  const std::string envelope = greetingToAuth +
                               "MAIL FROM:<sender@example.org> BODY=8BITMIME SMTPUTF8\r\n"
                               "RCPT TO:<owner@lib.example>\r\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> replies;
    std::string err;          // "" for a delivery
    std::string transcript;   // up to the message, or whole without one
    bool data = false;        // the message reached the server
    std::string password = "s3cret";
  } cases[] = {
      {"greeting refused", {{"greeting", "554 5.3.2 not now"}}, "email: SMTP greeting: 554 5.3.2 not now", ""},
      {"closed before greeting",
       {{"greeting", testkit::SmtpServer::kClose}},
       "email: SMTP greeting: connection closed by the server",
       ""},
      {"wrong password",
       {},
       "email: SMTP auth: 535 5.7.8 Authentication credentials invalid",
       "EHLO localhost\r\n" + SMTPFixture::Auth("sender@example.org", "wrong") + "QUIT\r\n",
       false,
       "wrong"},
      {"EHLO refused, HELO offers no AUTH",
       {{"EHLO", "502 5.5.1 no"}},
       "email: SMTP auth: server doesn't support AUTH",
       "EHLO localhost\r\nHELO localhost\r\nQUIT\r\n"},
      {"both refused",
       {{"EHLO", "502 5.5.1 no"}, {"HELO", "554 5.7.1 go away"}},
       "email: SMTP auth: 554 5.7.1 go away",
       "EHLO localhost\r\nHELO localhost\r\nQUIT\r\n"},
      {"no AUTH advertised",
       {{"EHLO", "250-test.example\n250 8BITMIME"}},
       "email: SMTP auth: server doesn't support AUTH",
       "EHLO localhost\r\nQUIT\r\n"},
      {"sender refused, two lines",
       {{"MAIL", "550-5.7.1 sender refused\n550 5.7.1 see policy"}},
       "email: SMTP sender: 550 5.7.1 sender refused\n5.7.1 see policy",
       greetingToAuth + "MAIL FROM:<sender@example.org> BODY=8BITMIME SMTPUTF8\r\nQUIT\r\n"},
      {"recipient refused",
       {{"RCPT", "550 5.1.1 no such user"}},
       "email: SMTP recipient: 550 5.1.1 no such user",
       envelope + "QUIT\r\n"},
      {"data refused", {{"DATA", "554 5.5.1 no valid recipients"}}, "email: SMTP data: 554 5.5.1 no valid recipients",
       envelope + "DATA\r\nQUIT\r\n"},
      {"message refused", {{".", "552 5.3.4 too big"}}, "email: SMTP body: 552 5.3.4 too big", envelope + "DATA\r\n",
       true},
      {"closed at the sender",
       {{"MAIL", testkit::SmtpServer::kClose}},
       "email: SMTP sender: connection closed by the server",
       greetingToAuth + "MAIL FROM:<sender@example.org> BODY=8BITMIME SMTPUTF8\r\n"},
      {"garbled reply", {{"RCPT", "OK"}}, "email: SMTP recipient: short response: OK", envelope + "QUIT\r\n"},
      // Once the message is taken, the answer to QUIT changes nothing.
      {"QUIT refused after the message", {{"QUIT", "500 5.5.2 what"}}, "", envelope + "DATA\r\n", true},
      {"closed at QUIT", {{"QUIT", testkit::SmtpServer::kClose}}, "", envelope + "DATA\r\n", true},
      {"plain extensions",
       {{"EHLO", "250-test.example\n250 AUTH LOGIN PLAIN"}, {"RCPT", "251 2.1.5 forwarded"}},
       "",
       greetingToAuth + "MAIL FROM:<sender@example.org>\r\nRCPT TO:<owner@lib.example>\r\nDATA\r\n",
       true},
  };
  for (const Case& tc : cases) {
    SMTPFixture f;
    for (const auto& [verb, reply] : tc.replies) f.server.Reply(verb, reply);
    f.env["MODPACT_SMTP_PASSWORD"] = tc.password;
    auto r = f.Deliver("owner@lib.example", "Hi");
    if (tc.err.empty()) {
      ASSERT_TRUE(r) << tc.name << ": " << r.error().Text();
      EXPECT_EQ(r->Driver, "smtp") << tc.name;
    } else {
      ASSERT_FALSE(r) << tc.name;
      EXPECT_EQ(r.error().Text(), tc.err) << tc.name;
      // The password never shows in a failure.
      EXPECT_EQ(r.error().Text().find(tc.password), std::string::npos) << tc.name;
    }
    std::string transcript = f.server.Transcript();
    EXPECT_EQ(f.server.Messages().size(), tc.data ? 1u : 0u) << tc.name;
    if (const size_t at = transcript.find("DATA\r\nTo: "); at != std::string::npos) {
      // The message itself is checked by the test above; here the steps
      // around it.
      const size_t data = at + 6;
      const size_t end = transcript.find("\r\n.\r\n", data);
      ASSERT_NE(end, std::string::npos) << tc.name;
      const std::string after = transcript.substr(end + 5);
      EXPECT_EQ(after, "QUIT\r\n") << tc.name;
      transcript = transcript.substr(0, data);
    }
    EXPECT_EQ(transcript, tc.transcript) << tc.name;
  }
}

TEST(EmailSMTP, ConnectChecksTheServer) {
  SMTPFixture f;
  const std::string port = std::to_string(f.server.Port());
  struct Case {
    std::string url, err;
    std::optional<std::string> roots;
  } cases[] = {
      // The certificate is for 127.0.0.1, not for the name dialled.
      {"smtps://me@localhost:" + port, "email: SMTP connect: TLS handshake: certificate verify failed: hostname mismatch",
       f.ca.RootFile()},
      {"smtps://me@127.0.0.1:" + port,
       "email: SMTP connect: TLS handshake: certificate verify failed: unable to get local issuer certificate",
       std::nullopt},
      {"smtps://me@[::1]:1", "", f.ca.RootFile()},
  };
  for (const Case& tc : cases) {
    testkit::EnvGuard roots("SSL_CERT_FILE", tc.roots);
    f.env["MODPACT_SMTP_URL"] = tc.url;
    auto r = f.Deliver("owner@lib.example", "Hi");
    ASSERT_FALSE(r) << tc.url;
    if (!tc.err.empty()) {
      EXPECT_EQ(r.error().Text(), tc.err);
    } else {
      EXPECT_TRUE(r.error().Text().starts_with("email: SMTP connect: dial tcp [::1]:1: ")) << r.error().Text();
    }
  }
  // Nothing reached the server but TLS handshakes.
  EXPECT_EQ(f.server.Transcript(), "");

  // A user name that would add commands of its own is refused before it is
  // sent as the sender.
  f.env["MODPACT_SMTP_URL"] = "smtps://a%0D%0ARCPT%20TO:%3Cx@evil.example%3E@127.0.0.1:" + port;
  f.server.Reply("AUTH", "235 2.7.0 ok");
  auto r = f.Deliver("owner@lib.example", "Hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "email: SMTP sender: a line must not contain CR or LF");
  EXPECT_EQ(f.server.Transcript().find("RCPT"), std::string::npos) << f.server.Transcript();
}

TEST(EmailSMTP, AddressAndNameOfTheDial) {
  Fixture f;
  f.env["MODPACT_SMTP_PASSWORD"] = "pw";
  std::string address, name;
  f.driver.DialTLS = [&](const support::Context&, const std::string& a, const support::tls::Config& c)
      -> support::Result<std::unique_ptr<support::tls::Conn>> {
    address = a;
    name = c.ServerName;
    return support::Fail("refused");
  };
  struct Case {
    std::string url, address, name;
  } cases[] = {
      {"smtps://me@mail.example", "mail.example:465", "mail.example"},
      {"smtps://me@mail.example:2465", "mail.example:2465", "mail.example"},
      {"smtps://me@[2001:db8::1]", "[2001:db8::1]:465", "2001:db8::1"},
  };
  for (const Case& tc : cases) {
    f.env["MODPACT_SMTP_URL"] = tc.url;
    auto r = f.Deliver("owner@lib.example", "Hi");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "email: SMTP connect: refused");
    EXPECT_EQ(address, tc.address);
    EXPECT_EQ(name, tc.name);
  }
}

// A server that takes the connection and never speaks: the command's
// deadline ends the handshake.
TEST(EmailSMTP, DeadlineEndsASilentServer) {
  const testkit::LoopbackListener silent = testkit::ListenOnLoopback();
  Driver d;
  d.LookPath = [](std::string_view) -> support::Result<std::string> { return support::Fail("not found"); };
  const auto ctx = support::Context().WithTimeout(std::chrono::milliseconds(300));
  auto st = d.sendSMTP(ctx, fmt::format("smtps://me@127.0.0.1:{}", silent.port), "pw", "o@l.example", "m");
  close(silent.fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "email: SMTP connect: TLS handshake: context deadline exceeded");
}

}  // namespace
}  // namespace modpact::email
