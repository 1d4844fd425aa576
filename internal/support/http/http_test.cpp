#include "internal/support/http/http.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "internal/testing/http.h"

namespace modpact::support::http {
namespace {

using namespace std::chrono_literals;

using testkit::EnvGuard;
using testkit::HttpServer;
using testkit::kPrompt;
using testkit::RawHttpServer;
using testkit::SeenRequest;
using testkit::TempDir;
using testkit::TestCA;

Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// ---- plain requests ----

TEST(Client, SendsTheRequestAsGivenAndReadsTheResponse) {
  HttpServer s;
  auto handler = [&](const httplib::Request& r, httplib::Response& w) {
    s.Record(r);
    w.status = 201;
    w.set_header("X-Reply", "yes");
    w.set_content("hello", "text/plain");
  };
  s.Server().Get("/echo", handler).Post("/echo", handler).Put("/echo", handler).Patch("/echo", handler)
      .Delete("/echo", handler);
  s.Start();

  struct Case {
    std::string method;
    std::string body;
    std::optional<std::string> contentType;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {"GET", "", std::nullopt, "hello"},
      {"", "", std::nullopt, "hello"},  // an empty method is GET
      {"POST", "a=1", std::nullopt, "hello"},
      {"POST", "", "application/json", "hello"},
      {"PUT", "{\"x\":1}", "application/json", "hello"},
      {"PATCH", "patch", std::nullopt, "hello"},
      {"DELETE", "", std::nullopt, "hello"},
      {"HEAD", "", std::nullopt, ""},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Request req = Get(s.URL("/echo"));
    req.method = c.method;
    req.body = c.body;
    req.headers = {{"X-Req", "one"}};
    if (c.contentType) req.headers.emplace_back("Content-Type", *c.contentType);
    auto resp = client.Do(Context(), req);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->body, c.wantBody);
    EXPECT_EQ(resp->Header("x-REPLY"), "yes");
    EXPECT_EQ(resp->Header("X-Missing"), std::nullopt);
    EXPECT_EQ(resp->effectiveURL, s.URL("/echo"));

    const SeenRequest got = s.Requests().back();
    EXPECT_EQ(got.method, c.method.empty() ? "GET" : c.method);
    if (c.method != "HEAD") {
      EXPECT_EQ(got.body, c.body);
    }
    EXPECT_EQ(got.Get("X-Req"), "one");
    // Only the headers that the caller set: libcurl's defaults stay out.
    EXPECT_EQ(got.Has("Content-Type"), c.contentType.has_value());
    if (c.contentType) {
      EXPECT_EQ(got.Get("Content-Type"), *c.contentType);
    }
    EXPECT_FALSE(got.Has("Expect"));
    EXPECT_FALSE(got.Has("Accept"));
  }
}

TEST(Client, RefusesRequestsThatCannotBeSentAsGiven) {
  // Nothing listens at port 9 of loopback; none of these may get that far.
  struct Case {
    std::string method;
    std::string url;
    Headers headers;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"GET", "ftp://127.0.0.1:9/x", {}, R"(Get "ftp://127.0.0.1:9/x": unsupported protocol scheme "ftp")"},
      {"GET", "file:///etc/passwd", {}, R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {"GET", "127.0.0.1:9/x", {}, R"(Get "127.0.0.1:9/x": unsupported protocol scheme "")"},
      {"POST", "", {}, R"(Post "": unsupported protocol scheme "")"},
      {"GE T", "http://127.0.0.1:9/", {}, R"(Ge t "http://127.0.0.1:9/": invalid method "GE T")"},
      {"GET", "http://127.0.0.1:9/", {{"Bad Name", "v"}},
       R"(Get "http://127.0.0.1:9/": invalid header field name "Bad Name")"},
      {"GET", "http://127.0.0.1:9/", {{"X-Ok", "a\r\nX-Injected: 1"}},
       R"(Get "http://127.0.0.1:9/": invalid header field value for "X-Ok")"},
      {"GET", "http://user:secret@127.0.0.1:9/", {{"X-Ok", "\n"}},
       R"(Get "http://user:***@127.0.0.1:9/": invalid header field value for "X-Ok")"},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Request req = Get(c.url);
    req.method = c.method;
    req.headers = c.headers;
    auto resp = client.Do(Context(), req);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), c.want);
  }
}

TEST(Client, ConnectionFailureIsAnError) {
  const std::string url = fmt::format("http://127.0.0.1:{}/", testkit::FreePort());

  auto resp = Client().Do(Context(), Get(url));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Text().starts_with(fmt::format("Get \"{}\": ", url))) << resp.error().Text();
  EXPECT_FALSE(resp.error().Is(ErrorKind::DeadlineExceeded));
}

TEST(Client, BodyLongerThanTheLimitFailsOrIsCut) {
  const std::string body(1000, 'b');
  HttpServer s;
  s.Server().Get("/sized", [&](const httplib::Request&, httplib::Response& w) { w.set_content(body, "text/plain"); });
  s.Server().Get("/chunked", [&](const httplib::Request&, httplib::Response& w) {
    w.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 10; ++i) sink.write(body.data() + i * 100, 100);
      sink.done();
      return true;
    });
  });
  s.Start();

  struct Case {
    std::string path;
    int64_t limit;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/sized", 1000, true}, {"/sized", 999, false}, {"/sized", 0, false},
      {"/chunked", 1000, true}, {"/chunked", 999, false}, {"/chunked", 150, false},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} limit {}", c.path, c.limit));
    Request req = Get(s.URL(c.path));
    req.maxBodyBytes = c.limit;
    // Asked to cut, the client ends the body at the limit instead.
    req.cutBody = true;
    auto cut = client.Do(Context(), req);
    ASSERT_TRUE(cut) << cut.error().Text();
    EXPECT_EQ(cut->status, 200);
    EXPECT_EQ(cut->body, body.substr(0, static_cast<size_t>(c.limit)));
    req.cutBody = false;
    auto resp = client.Do(Context(), req);
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->body, body);
    } else {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().Text(),
                fmt::format("Get \"{}\": response body exceeds the limit of {} bytes", s.URL(c.path), c.limit));
    }
  }
}

TEST(Client, StatusTextAndUserAgent) {
  HttpServer s;
  s.Server().Get("/teapot", [&](const httplib::Request& r, httplib::Response& w) {
    s.Record(r);
    w.status = 404;
  });
  s.Server().Get("/odd", [&](const httplib::Request&, httplib::Response& w) { w.status = 599; });
  s.Start();

  auto resp = Client().Do(Context(), Get(s.URL("/teapot")));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->statusText, "404 Not Found");
  EXPECT_FALSE(s.Requests().back().Has("User-Agent"));
  resp = Client().Do(Context(), Get(s.URL("/odd")));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->statusText.substr(0, 3), "599");

  // The client's agent goes with every request that sets none of its own.
  Client agent({.userAgent = "modpact/9.9.9"});
  ASSERT_TRUE(agent.Do(Context(), Get(s.URL("/teapot"))));
  EXPECT_EQ(s.Requests().back().Get("User-Agent"), "modpact/9.9.9");
  Request own = Get(s.URL("/teapot"));
  own.headers = {{"User-Agent", "mine"}};
  ASSERT_TRUE(agent.Do(Context(), own));
  EXPECT_EQ(s.Requests().back().Get("User-Agent"), "mine");
  EXPECT_EQ(EnvironmentClient({.userAgent = "x/1"})->Options().userAgent, "x/1");

  EXPECT_EQ(StatusReason(502), "Bad Gateway");
  EXPECT_EQ(StatusReason(599), "");
}

// ---- deadlines and cancellation ----

TEST(Client, DeadlineEndsAStalledTransfer) {
  HttpServer s;
  s.Server().Get("/stall-head", [&](const httplib::Request&, httplib::Response& w) {
    s.Stall();
    w.set_content("late", "text/plain");
  });
  s.Server().Get("/stall-body", [&](const httplib::Request&, httplib::Response& w) {
    w.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      s.Stall();
      sink.done();
      return true;
    });
  });
  s.Start();

  struct Case {
    std::string name;
    std::string path;
    std::optional<Duration> ctxTimeout;
    std::optional<Duration> reqTimeout;
  };
  const std::vector<Case> cases = {
      {"context deadline", "/stall-head", 200ms, std::nullopt},
      {"request time-out", "/stall-head", std::nullopt, 200ms},
      {"request time-out below the context's", "/stall-head", 60s, 200ms},
      {"context deadline below the request's", "/stall-head", 200ms, 60s},
      {"stall inside the body", "/stall-body", 300ms, std::nullopt},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = c.ctxTimeout ? Context().WithTimeout(*c.ctxTimeout) : Context();
    Request req = Get(s.URL(c.path));
    req.timeout = c.reqTimeout;
    const auto start = Clock::now();
    auto resp = client.Do(ctx, req);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(ErrorKind::DeadlineExceeded));
    EXPECT_EQ(resp.error().Text(), fmt::format("Get \"{}\": context deadline exceeded", s.URL(c.path)));
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, kPrompt);
  }
}

TEST(Client, CancellationAbortsPromptly) {
  HttpServer s;
  std::atomic<int> hits{0};
  s.Server().Get("/stall", [&](const httplib::Request&, httplib::Response& w) {
    ++hits;
    s.Stall();
    w.set_content("late", "text/plain");
  });
  s.Start();
  Client client;

  // Cancelled while the server stalls: once the handler has the request,
  // however long a loaded machine took to get it there.
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    for (auto until = Clock::now() + 10s; hits == 0 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  const auto start = Clock::now();
  auto resp = client.Do(ctx, Get(s.URL("/stall")));
  canceller.join();
  const auto took = Clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(resp.error().Text(), fmt::format("Get \"{}\": context canceled", s.URL("/stall")));
  // The handler stalls for ten seconds; the cancellation ends the request
  // long before.
  EXPECT_LT(took, kPrompt);
  EXPECT_EQ(hits, 1);

  // Cancelled before: nothing is sent.
  Context done = Context().WithCancel();
  done.Cancel();
  resp = client.Do(done, Get(s.URL("/stall")));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(hits, 1);
}

// ---- redirects ----

const Headers kCredentialHeaders = {
    {"Authorization", "Bearer secret"}, {"Cookie", "session=secret"}, {"Proxy-Authorization", "Basic c2VjcmV0"},
    {"PRIVATE-TOKEN", "secret"},        {"X-Api-Key", "secret"},      {"X-Auth-Token", "secret"},
    {"Github-Token", "secret"},         {"x-custom-auth", "secret"},
};

TEST(Client, RedirectToAnotherOriginLeavesCredentialsBehind) {
  HttpServer a;
  HttpServer b;
  auto record = [](HttpServer& s) {
    return [&s](const httplib::Request& r, httplib::Response& w) {
      s.Record(r);
      w.set_content("landed", "text/plain");
    };
  };
  a.Server().Get("/same", [&](const httplib::Request& r, httplib::Response& w) {
    a.Record(r);
    w.set_redirect("/end", 302);
  });
  a.Server().Get("/away", [&](const httplib::Request& r, httplib::Response& w) {
    a.Record(r);
    w.set_redirect(b.URL("/hop"), 302);
  });
  b.Server().Get("/hop", [&](const httplib::Request& r, httplib::Response& w) {
    b.Record(r);
    w.set_redirect(a.URL("/end"), 307);
  });
  a.Server().Get("/end", record(a));
  a.Start();
  b.Start();

  Client client;
  auto send = [&](const std::string& path) {
    Request req = Get(a.URL(path));
    req.headers = kCredentialHeaders;
    req.headers.emplace_back("X-Plain", "kept");
    req.headers.emplace_back("Host", a.HostPort());
    return client.Do(Context(), req);
  };

  // Same origin: every header arrives at the end.
  auto resp = send("/same");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "landed");
  EXPECT_EQ(resp->effectiveURL, a.URL("/end"));
  auto seen = a.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [name, value] : kCredentialHeaders) EXPECT_EQ(seen[1].Get(name), value) << name;

  // Away to b and back to a: the credentials reach neither b nor, once they
  // were left behind, a again.
  resp = send("/away");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->effectiveURL, a.URL("/end"));
  seen = a.Requests();
  ASSERT_EQ(seen.size(), 4u);
  const auto atB = b.Requests();
  ASSERT_EQ(atB.size(), 1u);
  for (const auto& [name, value] : kCredentialHeaders) {
    EXPECT_EQ(seen[2].Get(name), value) << name;
    EXPECT_FALSE(atB[0].Has(name)) << name;
    EXPECT_FALSE(seen[3].Has(name)) << name;
  }
  EXPECT_EQ(atB[0].Get("X-Plain"), "kept");
  EXPECT_EQ(atB[0].Get("Host"), b.HostPort());  // the caller's Host named a
  EXPECT_EQ(seen[3].Get("X-Plain"), "kept");
}

TEST(Client, SameOriginRedirectsStopAtTheFirstOrigin) {
  HttpServer a;
  HttpServer b;
  a.Server().Post("/inside", [&](const httplib::Request& r, httplib::Response& w) {
    a.Record(r);
    w.set_redirect("/end", 307);
  });
  a.Server().Post("/end", [&](const httplib::Request& r, httplib::Response& w) {
    a.Record(r);
    w.set_content("landed:" + r.body, "text/plain");
  });
  for (int code : {302, 307, 308}) {
    a.Server().Post("/away" + std::to_string(code), [&, code](const httplib::Request& r, httplib::Response& w) {
      a.Record(r);
      w.set_redirect(b.URL("/hop"), code);
      w.set_content("moved", "text/plain");
    });
  }
  b.Server().Post("/hop", [&](const httplib::Request& r, httplib::Response& w) {
    b.Record(r);
    w.set_content("b", "text/plain");
  });
  a.Start();
  b.Start();

  Client client;
  auto post = [&](const std::string& path) {
    Request req;
    req.method = "POST";
    req.url = a.URL(path);
    req.body = "secret message";
    req.sameOriginRedirects = true;
    return client.Do(Context(), req);
  };
  auto resp = post("/inside");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "landed:secret message");
  for (int code : {302, 307, 308}) {
    resp = post("/away" + std::to_string(code));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, code);
    EXPECT_EQ(resp->body, "moved");
  }
  EXPECT_TRUE(b.Requests().empty());
}

TEST(Client, BodySinkReadsAsTheBodyArrives) {
  HttpServer s;
  const std::string big(3 << 20, 'x');
  s.Server().Get("/big", [&](const httplib::Request&, httplib::Response& w) { w.set_content(big, "text/plain"); });
  s.Server().Get("/moved", [](const httplib::Request&, httplib::Response& w) {
    w.set_redirect("/missing", 302);
    w.set_content("redirect body", "text/plain");
  });
  s.Server().Get("/missing", [](const httplib::Request&, httplib::Response& w) {
    w.status = 404;
    w.set_content("gone", "text/plain");
  });
  s.Start();
  Client client;

  // No body limit applies to a sink, and the response keeps no body.
  Request req = Get(s.URL("/big"));
  req.maxBodyBytes = 1024;
  size_t total = 0;
  req.bodySink = [&](const Response& head, std::string_view chunk) {
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Type"), "text/plain");
    total += chunk.size();
    return true;
  };
  auto resp = client.Do(Context(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(total, big.size());
  EXPECT_TRUE(resp->body.empty());

  // The sink stops the reading without an error.
  total = 0;
  req.bodySink = [&](const Response&, std::string_view chunk) {
    total += chunk.size();
    return false;
  };
  resp = client.Do(Context(), req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_LT(total, big.size());

  // A followed redirect's body never reaches the sink; the final status does.
  std::string seen;
  Request moved = Get(s.URL("/moved"));
  moved.bodySink = [&](const Response& head, std::string_view chunk) {
    seen += head.statusText + ":" + std::string(chunk);
    return true;
  };
  resp = client.Do(Context(), moved);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(seen, "404 Not Found:gone");
}

TEST(Client, RedirectChangesTheMethodAsStatusesSay) {
  HttpServer s;
  for (int code : {301, 302, 303, 307, 308}) {
    const std::string path = fmt::format("/redirect/{}", code);
    auto redirect = [&s, code](const httplib::Request& r, httplib::Response& w) {
      s.Record(r);
      w.set_redirect("/echo", code);
    };
    s.Server().Get(path, redirect).Post(path, redirect).Put(path, redirect);
  }
  auto echo = [&](const httplib::Request& r, httplib::Response& w) {
    s.Record(r);
    w.set_content(r.method, "text/plain");
  };
  s.Server().Get("/echo", echo).Post("/echo", echo).Put("/echo", echo);
  s.Start();

  struct Case {
    int code;
    std::string method;
    std::string wantMethod;
    bool wantBody;
  };
  const std::vector<Case> cases = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {303, "GET", "GET", false},  {303, "HEAD", "HEAD", false},
      {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {307, "GET", "GET", false},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.code, c.method));
    Request req = Get(s.URL(fmt::format("/redirect/{}", c.code)));
    req.method = c.method;
    if (c.method != "GET" && c.method != "HEAD") {
      req.body = "payload";
      req.headers = {{"Content-Type", "text/plain"}};
    }
    auto resp = client.Do(Context(), req);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    const SeenRequest end = s.Requests().back();
    EXPECT_EQ(end.path, "/echo");
    EXPECT_EQ(end.method, c.wantMethod);
    EXPECT_EQ(end.body, c.wantBody ? "payload" : "");
    EXPECT_EQ(end.Has("Content-Type"), c.wantBody);
  }
}

TEST(Client, RedirectChainIsBounded) {
  HttpServer s;
  std::atomic<int> hits{0};
  // /chain/N redirects N more times; every hop offers a cookie, which no
  // store keeps.
  s.Server().Get(R"(/chain/(\d+))", [&](const httplib::Request& r, httplib::Response& w) {
    s.Record(r);
    ++hits;
    const int left = std::stoi(r.matches[1]);
    w.set_header("Set-Cookie", "seen=1; Path=/");
    if (left == 0) {
      w.set_content("end", "text/plain");
    } else {
      w.set_redirect(fmt::format("/chain/{}", left - 1), 302);
    }
  });
  s.Start();
  Client client;

  auto resp = client.Do(Context(), Get(s.URL("/chain/9")));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "end");
  EXPECT_EQ(hits, 10);
  for (const auto& seen : s.Requests()) EXPECT_FALSE(seen.Has("Cookie")) << seen.path;

  hits = 0;
  resp = client.Do(Context(), Get(s.URL("/chain/10")));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), fmt::format("Get \"{}\": stopped after 10 redirects", s.URL("/chain/0")));
  EXPECT_EQ(hits, 10);
}

TEST(Client, RedirectEdgeCases) {
  HttpServer s;
  s.Server().Get("/to-file", [](const httplib::Request&, httplib::Response& w) {
    w.status = 302;
    w.set_header("Location", "file:///etc/passwd");
  });
  s.Server().Get("/no-location", [](const httplib::Request&, httplib::Response& w) {
    w.status = 302;
    w.set_content("stay", "text/plain");
  });
  s.Start();
  Client client;

  auto resp = client.Do(Context(), Get(s.URL("/to-file")));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(), R"(Get "file:///etc/passwd": unsupported protocol scheme "file")");

  // A redirect status without a place to go is the response itself.
  resp = client.Do(Context(), Get(s.URL("/no-location")));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->body, "stay");
}

// ---- proxies ----

TEST(Client, EmptyHeaderValueIsSent) {
  RawHttpServer raw;
  Request req = Get(raw.URL() + "/");
  req.headers = {{"X-Empty", ""}};
  ASSERT_TRUE(Client().Do(Context(), req));
  ASSERT_EQ(raw.Heads().size(), 1u);
  EXPECT_NE(raw.Heads()[0].find("\r\nX-Empty:"), std::string::npos) << raw.Heads()[0];
}

TEST(Client, ProxiesComeFromTheEnvironment) {
  RawHttpServer proxy;
  HttpServer direct;
  direct.Server().Get("/direct", [](const httplib::Request&, httplib::Response& w) { w.set_content("direct", "text/plain"); });
  direct.Start();

  // Hosts under "localhost" resolve to loopback inside libcurl, so a request
  // that wrongly bypassed the proxy would still stay on this machine.
  struct Case {
    std::string var;
    std::string url;
    std::string wantLine;  // what the proxy sees; empty: it sees nothing
    std::optional<std::string> wantBody;
  };
  const std::vector<Case> cases = {
      {"http_proxy", "http://proxied.localhost/x", "GET http://proxied.localhost/x HTTP/1.1", "proxied"},
      {"ALL_PROXY", "http://proxied.localhost/x", "GET http://proxied.localhost/x HTTP/1.1", "proxied"},
      {"https_proxy", "https://proxied.localhost/x", "CONNECT proxied.localhost:443 HTTP/1.1", std::nullopt},
      {"HTTPS_PROXY", "https://proxied.localhost/x", "CONNECT proxied.localhost:443 HTTP/1.1", std::nullopt},
      {"all_proxy", "https://proxied.localhost/x", "CONNECT proxied.localhost:443 HTTP/1.1", std::nullopt},
      // The machine itself is reached directly.
      {"http_proxy", direct.URL("/direct"), "", "direct"},
      {"ALL_PROXY", direct.URL("/direct"), "", "direct"},
  };
  const std::vector<std::string> all = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                        "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var + " " + c.url);
    std::vector<std::unique_ptr<EnvGuard>> env;
    for (const auto& name : all) env.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
    env.push_back(std::make_unique<EnvGuard>(c.var, proxy.URL()));

    const size_t before = proxy.FirstLines().size();
    Request req = Get(c.url);
    req.timeout = 5s;
    auto resp = client.Do(Context(), req);
    if (c.wantBody) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->body, *c.wantBody);
    } else {
      EXPECT_FALSE(resp);
    }
    const auto lines = proxy.FirstLines();
    if (c.wantLine.empty()) {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), c.wantLine);
    }
  }
}

// ---- TLS ----

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(ca_);
    ASSERT_TRUE(server_->Server().is_valid());
    server_->Server().Get("/hello", [](const httplib::Request&, httplib::Response& w) { w.set_content("secure", "text/plain"); });
    server_->Start();
  }

  Result<Response> Hello(const Client& client) {
    Request req = Get(server_->URL("/hello"));
    req.timeout = 10s;
    return client.Do(Context(), req);
  }

  TestCA ca_;
  TestCA other_{"unrelated root"};
  std::unique_ptr<HttpServer> server_;
};

TEST_F(Tls, ExtraRootsAreTrustedBesideTheSystemRoots) {
  EnvGuard noFile("SSL_CERT_FILE", std::nullopt);
  struct Case {
    std::string name;
    ClientOptions opts;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"system roots only", {}, false},
      {"the server's root added", {.extraRootsPEM = ca_.RootPEM()}, true},
      {"the server's root after another", {.extraRootsPEM = other_.RootPEM() + ca_.RootPEM()}, true},
      {"an unrelated root added", {.extraRootsPEM = other_.RootPEM()}, false},
      {"no certificate in the text", {.extraRootsPEM = "junk"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = Hello(Client(c.opts));
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->body, "secure");
    } else {
      EXPECT_FALSE(resp);
    }
  }
}

TEST_F(Tls, EnvironmentClientAddsTheRootsOfSslCertFile) {
  TempDir dir;
  const std::string& key = ca_.KeyPEM();
  const std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";

  struct Case {
    std::string name;
    std::optional<std::string> file;  // the variable's value; nullopt: unset
    bool ok;                          // the file's roots are in use
  };
  const std::vector<Case> cases = {
      {"the root", ca_.RootFile(), true},
      {"the root among other blocks", dir.Write("mixed.pem", "# bundle\n" + broken + key + ca_.RootPEM()), true},
      {"unset", std::nullopt, false},
      {"empty value", "", false},
      {"missing file", dir / "missing.pem", false},
      {"a folder", dir.path(), false},
      {"empty file", dir.Write("empty.pem", ""), false},
      {"garbage", dir.Write("garbage.pem", "not a certificate at all\n"), false},
      {"a broken certificate", dir.Write("broken.pem", broken), false},
      {"a private key only", dir.Write("key.pem", key), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env("SSL_CERT_FILE", c.file);
    auto client = EnvironmentClient();
    ASSERT_NE(client, nullptr);
    // The bundle is parsed on the first request, so what counts is whether
    // the request trusts the file's root.
    auto resp = Hello(*client);
    EXPECT_EQ(resp.has_value(), c.ok) << (resp ? "" : resp.error().Text());
  }

  // libcurl does not read the variable itself: a plain client keeps the
  // system roots alone.
  EnvGuard env("SSL_CERT_FILE", ca_.RootFile());
  EXPECT_FALSE(Hello(Client()));
}

// The file is read at the client's first request and only then: a command
// that sends no request never reads it, and later changes to it change
// nothing for the client.
TEST_F(Tls, EnvironmentClientReadsSslCertFileOnceAtTheFirstRequest) {
  TempDir dir;
  EnvGuard env("SSL_CERT_FILE", dir / "roots.pem");
  auto client = EnvironmentClient();
  ASSERT_NE(client, nullptr);
  dir.Write("roots.pem", ca_.RootPEM());
  auto first = Hello(*client);
  EXPECT_TRUE(first) << first.error().Text();
  dir.Write("roots.pem", other_.RootPEM());
  auto again = Hello(*client);
  EXPECT_TRUE(again) << again.error().Text();
  // A client made now reads the file as it is now.
  EXPECT_FALSE(Hello(*EnvironmentClient()));
}

// The libcrypto files mapped into this process.
namespace fs = std::filesystem;

std::set<fs::path> MappedLibcrypto() {
  std::ifstream maps("/proc/self/maps");
  std::set<fs::path> out;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const fs::path file = line.substr(slash);
    if (file.filename().string().starts_with("libcrypto")) out.insert(fs::canonical(file));
  }
  return out;
}

// A P-256 signature made and checked by this program's OpenSSL.
bool SignAndVerify(std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(sign.get(), nullptr, &len, data, message.size()) != 1) {
    return false;
  }
  std::string sig(len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sig.data());
  if (EVP_DigestSign(sign.get(), out, &len, data, message.size()) != 1) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(verify.get(), out, len, data, message.size()) == 1;
}

// The program's OpenSSL is linked into it; libcurl brings the shared one.
// Both work in one process as long as no object of one reaches the other:
// the extra roots go into libcurl's TLS context as bytes that its own
// OpenSSL parses, while the program signs and verifies with its copy.
TEST_F(Tls, TheProgramsOpenSSLAndLibcurlsWorkSideBySide) {
  ASSERT_TRUE(SignAndVerify("before any request"));
  auto resp = Hello(Client({.extraRootsPEM = ca_.RootPEM()}));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "secure");
  EXPECT_TRUE(SignAndVerify("between requests"));
  // A root that the request does not trust is still refused.
  EXPECT_FALSE(Hello(Client({.extraRootsPEM = other_.RootPEM()})));
  auto again = Hello(Client({.extraRootsPEM = ca_.RootPEM()}));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(SignAndVerify("after the requests"));

  // Two copies: libcurl's shared libcrypto is mapped, and the program's own
  // calls reach the copy inside the program, not that file.
  const std::set<fs::path> mapped = MappedLibcrypto();
  std::string names;
  for (const auto& p : mapped) names += p.string() + " ";
  ASSERT_EQ(mapped.size(), 1u) << names;
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&X509_free), &info), 0);
  EXPECT_NE(fs::canonical(info.dli_fname), *mapped.begin());
  EXPECT_EQ(fs::canonical(info.dli_fname), fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace modpact::support::http
