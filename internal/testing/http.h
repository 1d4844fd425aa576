// HTTP for tests: a cpp-httplib server on loopback, plain or over TLS with a
// certificate authority made for the test, and a bare listener that records
// requests as they were sent.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "internal/testing/testing.h"

namespace modpact::testkit {

// What a server saw of one request.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string Get(const std::string& name) const;
};

// A certificate authority made for one test with OpenSSL: a root, and a
// server certificate for 127.0.0.1 that the root signed, written as PEM
// files into a temporary folder of its own. Point SSL_CERT_FILE at
// RootFile() to make a client trust it.
class TestCA {
 public:
  explicit TestCA(const std::string& name = "modpact test root");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& RootPEM() const { return rootPEM_; }
  std::string RootFile() const { return dir_ / "root.pem"; }
  // The server certificate and its private key.
  std::string CertFile() const { return dir_ / "server.pem"; }
  std::string KeyFile() const { return dir_ / "server-key.pem"; }
  const std::string& KeyPEM() const { return keyPEM_; }

 private:
  TempDir dir_{"modpact-ca-"};
  std::string rootPEM_;
  std::string keyPEM_;
};

// A cpp-httplib server on a loopback address (127.0.0.1 unless given) and a
// free port, served on a thread of its own. Handlers are added through
// Server() before Start; the destructor releases stalled handlers and stops
// the server.
class HttpServer {
 public:
  // Plain HTTP.
  explicit HttpServer(std::string host = "127.0.0.1");
  // HTTPS with the authority's server certificate.
  explicit HttpServer(const TestCA& ca);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& Server() { return *srv_; }
  void Start();
  // "http://HOST:PORT" (or https) and the path.
  std::string URL(std::string_view path) const;
  std::string HostPort() const;

  // Records a request; handlers call it.
  void Record(const httplib::Request& r);
  std::vector<SeenRequest> Requests();
  // Blocks a handler until the server is being destroyed (at most ten
  // seconds).
  void Stall() const;

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::string scheme_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> release_{false};
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// A bare HTTP/1.1 listener on 127.0.0.1, standing in for a proxy or for a
// server whose parser would hide details: it records the head of each
// request as sent and answers a plain request with "proxied" and a tunnel
// request (CONNECT) with 403.
class RawHttpServer {
 public:
  RawHttpServer();
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string URL() const;
  // The head of each request, up to and including its last header's CRLF.
  std::vector<std::string> Heads();
  // The request line of each request.
  std::vector<std::string> FirstLines();

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> heads_;
};

}  // namespace modpact::testkit
