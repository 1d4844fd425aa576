/*
 * Tests the A2A driver against a local HTTP server. Each test registers POST handlers by path with
 * fixed replies, delivers a canned request through a fresh Driver, and checks the record or the
 * error text along with the requests the server recorded. The cases cover plain JSON and
 * event-stream replies, each failure message, a refused connection, dry run, redirects across and
 * within an origin, and the form of generated ids. In every test the handlers are registered
 * before the first send starts the server.
 */
#include "internal/contact/a2a/a2a.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/testing/http.h"

namespace modpact::contact::a2a {
namespace {

using testkit::HttpServer;

// The message holds <, >, &, double quotes and a line feed, so the body check can see how each is
// escaped in the JSON sent.
Request request(const std::string& url, bool wait = false) {
  Request req;
  req.Agent = "lib-owner";
  req.Intent = "question";
  req.Contact.Kind = "a2a";
  req.Contact.URL = url;
  req.Contact.Skill = "triage";
  req.Message = "Is <b> & \"c\" ok?\n";
  req.Wait = wait;
  return req;
}

// An A2A endpoint whose replies each test sets per path.
class A2A : public ::testing::Test {
 protected:
  // The handler captures the body, type and status by value because it runs long after this call
  // returns. It records each request before answering, so Requests() lists every POST in the order
  // it arrived.
  void reply(const std::string& path, std::string body, std::string type = "application/json", int status = 200) {
    server_.Server().Post(path, [this, body, type, status](const httplib::Request& r, httplib::Response& w) {
      server_.Record(r);
      w.status = status;
      w.set_content(body, type);
    });
  }
  // The server starts only on the first send. Each send builds a new Driver with its own client,
  // so the platform's default client is never used here.
  support::Result<Record> send(const std::string& path, bool wait = false) {
    if (!started_) {
      server_.Start();
      started_ = true;
    }
    Driver d;
    d.Client = std::make_shared<support::http::Client>();
    return d.Deliver(support::Context(), request(server_.URL(path), wait));
  }
  HttpServer server_;
  bool started_ = false;
};

// The reply's "id" is "other", not the id that was sent, and delivery still succeeds. The record
// line quotes the agent and id but leaves the kind, state and driver bare.
TEST_F(A2A, SendsTheBodyAndHeadersAndReadsAJSONReply) {
  reply("/rpc", R"({"jsonrpc":"2.0","id":"other","result":{"task":{"id":"t-1","status":{"state":"TASK_STATE_SUBMITTED"}}}})");
  auto r = send("/rpc");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->String(), "agent=\"lib-owner\" kind=a2a id=\"t-1\" state=TASK_STATE_SUBMITTED driver=a2a");
  const auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Get("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(seen[0].Get("A2A-Version"), "1.0");
  auto body = support::json::Parse(seen[0].body);
  ASSERT_TRUE(body);
  const std::string id = (*body)["id"].get<std::string>();
  EXPECT_EQ(seen[0].body,
            "{\"id\":\"" + id +
                "\",\"jsonrpc\":\"2.0\",\"method\":\"SendMessage\",\"params\":{\"configuration\":{\"returnImmediately\":"
                "true},\"message\":{\"messageId\":\"" + id +
                "\",\"parts\":[{\"text\":\"Is \\u003cb\\u003e \\u0026 \\\"c\\\" ok?\\n\"}],\"role\":\"ROLE_USER\"}}}");
}

// The cases are: a message reply, whose state becomes "message"; a task with no status, whose
// state becomes "unknown" despite trailing text after the JSON; a stream whose event, comment and
// CRLF lines are skipped, so the last data line (COMPLETED) wins; a charset-qualified stream read
// without wait; and a last update with no status, which yields "unknown" even though an earlier
// update said "A".
TEST_F(A2A, RecordsFromEachKindOfReply) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
    bool wait;
    const char* id;
    const char* state;
  } cases[] = {
      {"/message", R"({"result":{"message":{"messageId":"m-9"}}})", "application/json", false, "m-9", "message"},
      {"/nostatus", R"({"result":{"task":{"id":"t-2"}}} trailing)", "application/json", false, "t-2", "unknown"},
      {"/stream",
       "event: x\ndata: {\"result\":{\"task\":{\"id\":\"t-3\",\"status\":{\"state\":\"TASK_STATE_SUBMITTED\"}}}}\n\n"
       ": comment\r\ndata:{\"result\":{\"statusUpdate\":{\"taskId\":\"t-3\",\"status\":{\"state\":\"TASK_STATE_WORKING\"}}}}\r\n\r\n"
       "data: {\"result\":{\"statusUpdate\":{\"taskId\":\"t-3\",\"status\":{\"state\":\"TASK_STATE_COMPLETED\"}}}}\n\n",
       "text/event-stream", true, "t-3", "TASK_STATE_COMPLETED"},
      {"/charset", "data: {\"result\":{\"task\":{\"id\":\"t-4\",\"status\":{\"state\":\"S\"}}}}",
       "text/event-stream; charset=utf-8", false, "t-4", "S"},
      {"/updates", "data: {\"result\":{\"statusUpdate\":{\"taskId\":\"t-5\",\"status\":{\"state\":\"A\"}}}}\n"
                   "data: {\"result\":{\"statusUpdate\":{\"taskId\":\"t-5\"}}}\n",
       "text/event-stream", true, "t-5", "unknown"},
  };
  for (const Case& c : cases) reply(c.path, c.body, c.type);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = send(c.path, c.wait);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->ID, c.id);
    EXPECT_EQ(r->State, c.state);
    EXPECT_EQ(r->Kind, "a2a");
    EXPECT_EQ(r->Driver, "a2a");
  }
  // The requests arrive in case order, so seen[2] is the /stream call. It shows that wait switches
  // the method and sets returnImmediately to false.
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_NE(seen[2].body.find("\"method\":\"SendStreamingMessage\""), std::string::npos);
  EXPECT_NE(seen[2].body.find("\"returnImmediately\":false"), std::string::npos);
}

// The cases: an HTML error body is suppressed and only its size reported, and a plain-text body is
// flattened to one line. A JSON-RPC error message loses its line feed and its ESC byte, which
// leaves "[31m". A JSON reply to a wait call counts as an empty stream. A 70000-byte data line
// exceeds the 64 KiB (65536-byte) limit.
TEST_F(A2A, FailuresEachHaveTheirMessage) {
  const std::string longLine = "data: {\"x\":\"" + std::string(70000, 'a') + "\"}\n";
  struct Case {
    const char* path;
    std::string body;
    const char* type;
    int status;
    bool wait;
    std::string want;
  } cases[] = {
      {"/404", "<html><body>nope</body></html>", "text/html", 404, false, "a2a: HTTP 404 Not Found (html response, 30 bytes, suppressed)"},
      {"/500", "broken\nbadly", "text/plain", 500, false, "a2a: HTTP 500 Internal Server Error: broken badly"},
      {"/error", R"({"error":{"code":-32601,"message":"no\nsuch \u001b[31mmethod"}})", "application/json", 200, false,
       "a2a: decode response: JSON-RPC -32601: no such [31mmethod"},
      {"/streamerror", "data: {\"error\":{\"code\":-32000,\"message\":\"gone\"}}\n", "text/event-stream", 200, true,
       "a2a: decode response: JSON-RPC -32000: gone"},
      {"/plainwait", R"({"result":{"task":{"id":"t"}}})", "application/json", 200, true,
       "a2a: decode response: empty event stream"},
      {"/empty", "", "application/json", 200, false, "a2a: decode response: "},
      {"/notjson", "not json", "application/json", 200, false, "a2a: decode response: "},
      {"/baddata", "data: {oops\n", "text/event-stream", 200, true, "a2a: decode response: "},
      {"/long", longLine, "text/event-stream", 200, true, "a2a: decode response: event stream line longer than 64 KiB"},
      {"/neither", R"({"result":{}})", "application/json", 200, false,
       "a2a: response contains neither a task nor a message id"},
  };
  for (const Case& c : cases) reply(c.path, c.body, c.type, c.status);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = send(c.path, c.wait);
    ASSERT_FALSE(r);
    // Only the prefix is compared, because for the empty, non-JSON and bad-data cases the parser's
    // own wording follows the prefix.
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
  }
}

// The free port has no listener, so the real send fails at the POST. The dry run to the same dead
// URL still succeeds with an instruction record, so it makes no connection.
TEST_F(A2A, ConnectionFailureAndDryRun) {
  Driver d;
  d.Client = std::make_shared<support::http::Client>();
  const std::string down = "http://127.0.0.1:" + std::to_string(testkit::FreePort()) + "/rpc";
  auto r = d.Deliver(support::Context(), request(down));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("a2a: Post ")) << r.error().Text();

  Request dry = request(down);
  dry.DryRun = true;
  r = d.Deliver(support::Context(), dry);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->State, "instruction");
  EXPECT_EQ(r->Driver, "instruction");
}

// 302 is refused just like 307 and 308, and the error names this server's origin rather than the
// target. The relative "/moved" is followed, and the two requests it causes carry identical
// bodies.
TEST_F(A2A, RedirectsStayWithinTheEndpointsOrigin) {
  // Another port is another origin: it gets no POST, and the failure names
  // the endpoint's origin. Within the origin a redirect is followed.
  HttpServer elsewhere;
  elsewhere.Server().Post("/rpc", [&](const httplib::Request& r, httplib::Response& w) {
    elsewhere.Record(r);
    w.set_content(R"({"result":{"task":{"id":"t","status":{"state":"submitted"}}}})", "application/json");
  });
  elsewhere.Start();
  auto redirect = [this](const std::string& path, int status, const std::string& location) {
    server_.Server().Post(path, [this, status, location](const httplib::Request& r, httplib::Response& w) {
      server_.Record(r);
      w.status = status;
      w.set_header("Location", location);
    });
  };
  const int away[] = {307, 308, 302};
  for (int status : away) redirect("/away" + std::to_string(status), status, elsewhere.URL("/rpc"));
  redirect("/moved", 307, "/rpc");
  reply("/rpc", R"({"result":{"task":{"id":"t1","status":{"state":"working"}}}})");

  for (int status : away) {
    auto r = send("/away" + std::to_string(status));
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().Text(), "a2a: the endpoint redirected the message away from its origin http://" +
                                    server_.HostPort() + "; not followed");
  }
  EXPECT_TRUE(elsewhere.Requests().empty());

  auto r = send("/moved");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "t1");
  const auto seen = server_.Requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().path, "/rpc");
  EXPECT_EQ(seen.back().body, seen[seen.size() - 2].body);
}

// Four calls must give four distinct 32-character lower-case hexadecimal ids.
TEST(A2AIDs, AreFreshHexadecimal) {
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    auto id = detail::newID();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace modpact::contact::a2a
