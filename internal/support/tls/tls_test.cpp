/*
 * Tests the address helpers against a table of good and bad addresses. It also runs a full dial,
 * request and close against a local HTTPS server whose test root is trusted through SSL_CERT_FILE.
 */
#include "internal/support/tls/tls.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/testing/http.h"
#include "internal/testing/testing.h"

namespace modpact::support::tls {
namespace {

TEST(TLS, HostAndPort) {
  struct Case {
    std::string address, host, port, err;
  } cases[] = {
      {"mail.example:465", "mail.example", "465", ""},
      {"[::1]:2465", "::1", "2465", ""},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"mail.example", "", "", "address mail.example: missing port in address"},
      {"::1:465", "", "", "address ::1:465: too many colons in address"},
      {"[::1:465", "", "", "address [::1:465: missing ']' in address"},
  };
  for (const Case& tc : cases) {
    auto r = SplitHostPort(tc.address);
    if (tc.err.empty()) {
      ASSERT_TRUE(r) << tc.address;
      EXPECT_EQ(r->first, tc.host);
      EXPECT_EQ(r->second, tc.port);
      // Each valid address must come back unchanged from JoinHostPort, brackets included.
      EXPECT_EQ(JoinHostPort(tc.host, tc.port), tc.address);
    } else {
      ASSERT_FALSE(r) << tc.address;
      EXPECT_EQ(r.error().Text(), tc.err);
    }
  }
}

// A real TLS peer: the HTTPS test server, its root trusted through
// SSL_CERT_FILE on top of the system's.
TEST(TLS, DialsAndTalks) {
  testkit::TestCA ca;
  testkit::HttpServer srv(ca);
  srv.Server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  srv.Start();
  // Set before Dial, which reads SSL_CERT_FILE each time it builds a context.
  testkit::EnvGuard roots("SSL_CERT_FILE", ca.RootFile());
  auto conn = Dial(Context(), srv.HostPort(), Config{"127.0.0.1"});
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_TRUE((*conn)->Encrypted());
  // Connection: close makes the server end the stream after its reply, so the read loop below
  // stops on a 0.
  ASSERT_TRUE((*conn)->Write(Context(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string got;
  char buf[512];
  for (;;) {
    auto n = (*conn)->Read(Context(), buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nhello")) << got;
  (*conn)->Close();
  // Close sets the session to null, so a later read fails at once.
  EXPECT_EQ((*conn)->Read(Context(), buf, sizeof buf).error().Text(), "use of closed connection");

  auto other = Dial(Context(), srv.HostPort(), Config{"localhost"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "TLS handshake: certificate verify failed: hostname mismatch");
}

}  // namespace
}  // namespace modpact::support::tls
