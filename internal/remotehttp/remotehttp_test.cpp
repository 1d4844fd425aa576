/*
 * Checks ErrorResponse in two ways: against hand-built responses in a table, and against real 502
 * HTML responses fetched from a local httplib server, one sized and one chunked.
 */
#include "internal/remotehttp/remotehttp.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

namespace modpact::remotehttp {
namespace {

using support::http::Headers;
using support::http::Response;

// The first three characters must be digits or stoi throws; the whole string, such as "400 Bad
// Request", becomes statusText.
Response Make(std::string status, std::string body, Headers headers = {}) {
  Response r;
  r.status = std::stoi(status.substr(0, 3));
  r.statusText = std::move(status);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(ErrorResponse, OneLineExcerpts) {
  const std::string long300(300, 'x');
  struct Case {
    std::string name;
    Response resp;
    std::string want;
  };
  // "leading blanks then <" expects 20 bytes, the 3 blank bytes plus the 17 of "<not really
  // html>", because no Content-Length is set. In "only 4096 bytes are read", "late" lies past the
  // first 4096 spaces, so the trimmed text is empty. "cut in code points" has 210 characters, and
  // the expected text keeps 150 "a" and 50 "z".
  const std::vector<Case> cases = {
      {"json over lines", Make("400 Bad Request", "{\n  \"error\": \"bad\",\n\t\"code\": 7\n}\n"),
       R"(HTTP 400 Bad Request: { "error": "bad", "code": 7 })"},
      {"300 characters", Make("500 Internal Server Error", long300),
       "HTTP 500 Internal Server Error: " + std::string(200, 'x')},
      {"cut in code points", Make("500 Internal Server Error", std::string(150, 'a') + std::string(60, 'z') + "\u00e9\u00e9"),
       "HTTP 500 Internal Server Error: " + std::string(150, 'a') + std::string(50, 'z')},
      {"multi-byte characters count once", Make("500 Internal Server Error", std::string(199, 'a') + "\u00e9\u00e9"),
       "HTTP 500 Internal Server Error: " + std::string(199, 'a') + "\u00e9"},
      {"white space only", Make("503 Service Unavailable", " \n\t "), "HTTP 503 Service Unavailable"},
      {"empty", Make("404 Not Found", ""), "HTTP 404 Not Found"},
      {"control characters", Make("418 I'm a teapot", std::string("a\x01\x1b[31mb\x7f c\u0085d\u009fe")),
       "HTTP 418 I'm a teapot: a [31mb c d e"},
      {"unicode white space collapses", Make("409 Conflict", "a\u00a0\u2003 b\u3000"), "HTTP 409 Conflict: a b"},
      {"leading blanks then <", Make("400 Bad Request", "  \n<not really html>", {{"Content-Type", "text/plain"}}),
       "HTTP 400 Bad Request (html response, 20 bytes, suppressed)"},
      {"html content type", Make("502 Bad Gateway", "oops", {{"Content-Type", "Text/HTML; charset=utf-8"}}),
       "HTTP 502 Bad Gateway (html response, 4 bytes, suppressed)"},
      {"declared length counts, zero too", Make("502 Bad Gateway", "", {{"Content-Type", "text/html"}, {"Content-Length", "0"}}),
       "HTTP 502 Bad Gateway (html response, 0 bytes, suppressed)"},
      {"only 4096 bytes are read", Make("500 Internal Server Error", std::string(5000, ' ') + "late"),
       "HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorResponse(c.resp), c.want);
  }
}

TEST(ErrorResponse, HtmlPageOverTheWire) {
  // "<html><body>" is 12 bytes and "</body></html>" is 14, so the page is exactly 12000 bytes.
  const std::string page = "<html><body>" + std::string(12000 - 26, 'e') + "</body></html>";
  ASSERT_EQ(page.size(), 12000u);
  httplib::Server srv;
  // set_content sends a Content-Length of 12000, which ErrorResponse reports even though it reads
  // only 4096 bytes.
  srv.Get("/sized", [&](const httplib::Request&, httplib::Response& w) {
    w.status = 502;
    w.set_content(page, "text/html");
  });
  srv.Get("/chunked", [&](const httplib::Request&, httplib::Response& w) {
    w.status = 502;
    // A chunked reply carries no Content-Length, so the expected count is the 4096 bytes read.
    w.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
      sink.write(page.data(), page.size());
      sink.done();
      return true;
    });
  });
  // Binding to any free port avoids clashes with other tests; a port of 0 or less means the bind
  // failed.
  const int port = srv.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // The spin loop below lets requests start only once the server is listening.
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  support::http::Client client;
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"/sized", "HTTP 502 Bad Gateway (html response, 12000 bytes, suppressed)"},
           {"/chunked", "HTTP 502 Bad Gateway (html response, 4096 bytes, suppressed)"}}) {
    support::http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    auto resp = client.Do(support::Context(), req);
    // The test expects a 502 to come back as a response, not as an error.
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(ErrorResponse(*resp), want) << path;
  }
  // stop ends listen_after_bind; the join must follow it, because destroying a joinable
  // std::thread terminates the program.
  srv.stop();
  t.join();
}

}  // namespace
}  // namespace modpact::remotehttp
