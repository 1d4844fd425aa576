// The HTTP client over libcurl: one request at a time, bounded by the
// caller's context and an optional per-request time-out, bodies read up to a
// byte limit, proxies from the environment, and extra root certificates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support::tls {
class LazyRoots;
}

namespace modpact::support::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::optional<Duration> timeout;  // on top of the context's deadline
  int64_t maxBodyBytes = 10 << 20;  // a longer body fails the request
  bool cutBody = false;             // a longer body is cut at maxBodyBytes instead
  // Follow redirects only while they stay on the origin (scheme, host and
  // port) of the first URL; a redirect elsewhere is not followed, and its
  // response is the one returned.
  bool sameOriginRedirects = false;
  // When set, the body of the returned response is handed over here as it
  // arrives, with the response's head (status, status text and headers; no
  // body), instead of being collected in Response::body; maxBodyBytes does
  // not apply. Returning false stops the reading without an error.
  std::function<bool(const Response& head, std::string_view chunk)> bodySink;
};

struct Response {
  int status = 0;
  std::string statusText;  // code and reason phrase, as "404 Not Found"
  Headers headers;   // names as sent by the server
  std::string body;
  std::string effectiveURL;  // after redirects
  std::optional<std::string> Header(std::string_view name) const;  // case-insensitive
};

struct ClientOptions {
  // PEM text of certificates added to the system's roots; when set, TLS 1.2
  // is the lowest version accepted.
  std::optional<std::string> extraRootsPEM{};
  // A file of PEM certificates added like extraRootsPEM, read at the first
  // request; one that cannot be read or holds no certificate adds none.
  std::optional<std::string> extraRootsFile{};
  // Sent as the User-Agent of every request that does not set its own;
  // empty sends none.
  std::string userAgent{};
};

class Client {
 public:
  // The certificates of extraRootsPEM and extraRootsFile are read and
  // parsed once, on the first request.
  explicit Client(ClientOptions opts = {});
  virtual ~Client() = default;
  // Do sends the request and reads the response. Redirects are followed, but
  // credential headers never go to another origin.
  virtual Result<Response> Do(const Context& ctx, const Request& req) const;
  const ClientOptions& Options() const { return opts_; }

 private:
  ClientOptions opts_;
  std::shared_ptr<const tls::LazyRoots> roots_;  // set with extraRootsPEM or extraRootsFile
};

// The client of a run: the options given, with the roots of the file that
// SSL_CERT_FILE names added to the system's when the file reads and holds
// at least one certificate. The file is read at the first request, so a
// command that sends none never reads it.
std::shared_ptr<Client> EnvironmentClient(ClientOptions opts = {});

// The reason phrase of a status code ("Not Found" for 404), or "" for a code
// without one.
std::string_view StatusReason(int status);

}  // namespace modpact::support::http
