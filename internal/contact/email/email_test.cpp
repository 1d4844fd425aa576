#include "internal/contact/email/email.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "internal/contact/forge/testing.h"
#include "internal/support/testutil/testutil.h"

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

struct Fixture : forge::testing::DriverHooks {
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
  EXPECT_EQ(testutil::ReadFile(f.tmp / "args"), "-i\n-t\n");
  EXPECT_EQ(testutil::ReadFile(f.tmp / "in"), rfc5322("owner@lib.example", "[lib]", "Hi\nthere"));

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

}  // namespace
}  // namespace modpact::email
