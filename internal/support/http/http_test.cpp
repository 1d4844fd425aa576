#include "internal/support/http/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace modpact::support::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "http_test.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path Write(const std::string& name, const std::string& content) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// What a server saw of one request.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string Get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A server on 127.0.0.1 with a free port. Handlers are added before Start;
// the destructor releases stalled handlers and stops the server.
class Loopback {
 public:
  explicit Loopback(std::unique_ptr<httplib::Server> srv = std::make_unique<httplib::Server>(),
                    std::string scheme = "http")
      : srv_(std::move(srv)), scheme_(std::move(scheme)) {}
  ~Loopback() {
    release_ = true;
    if (thread_.joinable()) {
      srv_->stop();
      thread_.join();
    }
  }

  httplib::Server& Srv() { return *srv_; }
  void Start() {
    port_ = srv_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(1ms);
  }
  std::string URL(std::string_view path) const { return fmt::format("{}://127.0.0.1:{}{}", scheme_, port_, path); }
  std::string HostPort() const { return fmt::format("127.0.0.1:{}", port_); }

  // Records a request; handlers call it.
  void Record(const httplib::Request& r) {
    std::lock_guard lock(mu_);
    seen_.push_back(Seen{r.method, r.path, r.body, r.headers});
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Blocks a handler until the test ends (or ten seconds pass).
  void Stall() const {
    for (int i = 0; i < 1000 && !release_; ++i) std::this_thread::sleep_for(10ms);
  }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> release_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
};

Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// ---- plain requests ----

TEST(Client, SendsTheRequestAsGivenAndReadsTheResponse) {
  Loopback s;
  auto handler = [&](const httplib::Request& r, httplib::Response& w) {
    s.Record(r);
    w.status = 201;
    w.set_header("X-Reply", "yes");
    w.set_content("hello", "text/plain");
  };
  s.Srv().Get("/echo", handler).Post("/echo", handler).Put("/echo", handler).Patch("/echo", handler)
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

    const Seen got = s.Requests().back();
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
  // Bind a port and close it again, so that nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  const std::string url = fmt::format("http://127.0.0.1:{}/", ntohs(addr.sin_port));

  auto resp = Client().Do(Context(), Get(url));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Text().starts_with(fmt::format("Get \"{}\": ", url))) << resp.error().Text();
  EXPECT_FALSE(resp.error().Is(ErrorKind::DeadlineExceeded));
}

TEST(Client, BodyLongerThanTheLimitFails) {
  const std::string body(1000, 'b');
  Loopback s;
  s.Srv().Get("/sized", [&](const httplib::Request&, httplib::Response& w) { w.set_content(body, "text/plain"); });
  s.Srv().Get("/chunked", [&](const httplib::Request&, httplib::Response& w) {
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

// ---- deadlines and cancellation ----

TEST(Client, DeadlineEndsAStalledTransfer) {
  Loopback s;
  s.Srv().Get("/stall-head", [&](const httplib::Request&, httplib::Response& w) {
    s.Stall();
    w.set_content("late", "text/plain");
  });
  s.Srv().Get("/stall-body", [&](const httplib::Request&, httplib::Response& w) {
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
    EXPECT_LT(took, 2s);
  }
}

TEST(Client, CancellationAbortsPromptly) {
  Loopback s;
  std::atomic<int> hits{0};
  s.Srv().Get("/stall", [&](const httplib::Request&, httplib::Response& w) {
    ++hits;
    s.Stall();
    w.set_content("late", "text/plain");
  });
  s.Start();
  Client client;

  // Cancelled while the server stalls.
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    ctx.Cancel();
  });
  const auto start = Clock::now();
  auto resp = client.Do(ctx, Get(s.URL("/stall")));
  const auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(resp.error().Text(), fmt::format("Get \"{}\": context canceled", s.URL("/stall")));
  EXPECT_LT(took, 500ms);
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
  Loopback a;
  Loopback b;
  auto record = [](Loopback& s) {
    return [&s](const httplib::Request& r, httplib::Response& w) {
      s.Record(r);
      w.set_content("landed", "text/plain");
    };
  };
  a.Srv().Get("/same", [&](const httplib::Request& r, httplib::Response& w) {
    a.Record(r);
    w.set_redirect("/end", 302);
  });
  a.Srv().Get("/away", [&](const httplib::Request& r, httplib::Response& w) {
    a.Record(r);
    w.set_redirect(b.URL("/hop"), 302);
  });
  b.Srv().Get("/hop", [&](const httplib::Request& r, httplib::Response& w) {
    b.Record(r);
    w.set_redirect(a.URL("/end"), 307);
  });
  a.Srv().Get("/end", record(a));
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

TEST(Client, RedirectChangesTheMethodAsStatusesSay) {
  Loopback s;
  for (int code : {301, 302, 303, 307, 308}) {
    const std::string path = fmt::format("/redirect/{}", code);
    auto redirect = [&s, code](const httplib::Request& r, httplib::Response& w) {
      s.Record(r);
      w.set_redirect("/echo", code);
    };
    s.Srv().Get(path, redirect).Post(path, redirect).Put(path, redirect);
  }
  auto echo = [&](const httplib::Request& r, httplib::Response& w) {
    s.Record(r);
    w.set_content(r.method, "text/plain");
  };
  s.Srv().Get("/echo", echo).Post("/echo", echo).Put("/echo", echo);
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
    const Seen end = s.Requests().back();
    EXPECT_EQ(end.path, "/echo");
    EXPECT_EQ(end.method, c.wantMethod);
    EXPECT_EQ(end.body, c.wantBody ? "payload" : "");
    EXPECT_EQ(end.Has("Content-Type"), c.wantBody);
  }
}

TEST(Client, RedirectChainIsBounded) {
  Loopback s;
  std::atomic<int> hits{0};
  // /chain/N redirects N more times; every hop offers a cookie, which no
  // store keeps.
  s.Srv().Get(R"(/chain/(\d+))", [&](const httplib::Request& r, httplib::Response& w) {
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
  Loopback s;
  s.Srv().Get("/to-file", [](const httplib::Request&, httplib::Response& w) {
    w.status = 302;
    w.set_header("Location", "file:///etc/passwd");
  });
  s.Srv().Get("/no-location", [](const httplib::Request&, httplib::Response& w) {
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

// A bare HTTP/1.1 listener on loopback, standing in for a proxy or for a
// server whose parser would hide details: it records the head of each
// request as sent and answers a plain request with "proxied" and a tunnel
// request with 403.
class RawServer {
 public:
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string URL() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }
  std::vector<std::string> FirstLines() {
    std::vector<std::string> out;
    for (const auto& h : Heads()) out.push_back(h.substr(0, h.find("\r\n")));
    return out;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      const auto until = Clock::now() + 5s;
      while (in.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        heads_.push_back(in.substr(0, in.find("\r\n\r\n") + 2));
      }
      const std::string reply = in.starts_with("CONNECT ")
                                    ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";
      [[maybe_unused]] auto w = write(c, reply.data(), reply.size());
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> heads_;
};

TEST(Client, EmptyHeaderValueIsSent) {
  RawServer raw;
  Request req = Get(raw.URL() + "/");
  req.headers = {{"X-Empty", ""}};
  ASSERT_TRUE(Client().Do(Context(), req));
  ASSERT_EQ(raw.Heads().size(), 1u);
  EXPECT_NE(raw.Heads()[0].find("\r\nX-Empty:"), std::string::npos) << raw.Heads()[0];
}

TEST(Client, ProxiesComeFromTheEnvironment) {
  RawServer proxy;
  Loopback direct;
  direct.Srv().Get("/direct", [](const httplib::Request&, httplib::Response& w) { w.set_content("direct", "text/plain"); });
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
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& name : all) env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    env.push_back(std::make_unique<ScopedEnv>(c.var, proxy.URL()));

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

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

struct Issued {
  PKey key{nullptr, EVP_PKEY_free};
  Cert cert{nullptr, X509_free};
  std::string pem;
};

void AddExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate authority when issuer is null, else a server certificate for
// 127.0.0.1 that the issuer signed.
Issued MakeCert(const std::string& cn, const Issued* issuer) {
  static std::atomic<long> serial{1};
  Issued out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  X509* c = out.cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, out.key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer->cert.get() : c, c, nullptr, nullptr, 0);
  if (issuer == nullptr) {
    AddExt(c, &v3, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c, &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(c, &v3, NID_basic_constraints, "CA:FALSE");
    AddExt(c, &v3, NID_ext_key_usage, "serverAuth");
    AddExt(c, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  }
  X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  out.pem.assign(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = MakeCert("modpact test root", nullptr);
    other_ = MakeCert("unrelated root", nullptr);
    leaf_ = MakeCert("127.0.0.1", &ca_);
    server_ = std::make_unique<Loopback>(std::make_unique<httplib::SSLServer>(leaf_.cert.get(), leaf_.key.get()),
                                         "https");
    ASSERT_TRUE(server_->Srv().is_valid());
    server_->Srv().Get("/hello", [](const httplib::Request&, httplib::Response& w) { w.set_content("secure", "text/plain"); });
    server_->Start();
  }

  Result<Response> Hello(const Client& client) {
    Request req = Get(server_->URL("/hello"));
    req.timeout = 10s;
    return client.Do(Context(), req);
  }

  Issued ca_;
  Issued other_;
  Issued leaf_;
  std::unique_ptr<Loopback> server_;
};

TEST_F(Tls, ExtraRootsAreTrustedBesideTheSystemRoots) {
  ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
  struct Case {
    std::string name;
    ClientOptions opts;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"system roots only", {}, false},
      {"the server's root added", {.extraRootsPEM = ca_.pem}, true},
      {"the server's root after another", {.extraRootsPEM = other_.pem + ca_.pem}, true},
      {"an unrelated root added", {.extraRootsPEM = other_.pem}, false},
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
  const std::string key = [&] {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, leaf_.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(len));
    BIO_free(bio);
    return s;
  }();
  const std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";

  struct Case {
    std::string name;
    std::optional<std::string> file;  // the variable's value; nullopt: unset
    bool ok;                          // the file's roots are in use
  };
  const std::vector<Case> cases = {
      {"the root", dir.Write("root.pem", ca_.pem).string(), true},
      {"the root among other blocks", dir.Write("mixed.pem", "# bundle\n" + broken + key + ca_.pem).string(), true},
      {"unset", std::nullopt, false},
      {"empty value", "", false},
      {"missing file", (dir.Path() / "missing.pem").string(), false},
      {"a folder", dir.Path().string(), false},
      {"empty file", dir.Write("empty.pem", "").string(), false},
      {"garbage", dir.Write("garbage.pem", "not a certificate at all\n").string(), false},
      {"a broken certificate", dir.Write("broken.pem", broken).string(), false},
      {"a private key only", dir.Write("key.pem", key).string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("SSL_CERT_FILE", c.file);
    auto client = EnvironmentClient();
    ASSERT_NE(client, nullptr);
    // The bundle is parsed on the first request, so what counts is whether
    // the request trusts the file's root.
    auto resp = Hello(*client);
    EXPECT_EQ(resp.has_value(), c.ok) << (resp ? "" : resp.error().Text());
  }

  // libcurl does not read the variable itself: a plain client keeps the
  // system roots alone.
  ScopedEnv env("SSL_CERT_FILE", (dir.Path() / "root.pem").string());
  EXPECT_FALSE(Hello(Client()));
}

}  // namespace
}  // namespace modpact::support::http
